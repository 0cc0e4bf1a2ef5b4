// Runs before the player: finds the page's canvas (or adds one) and tells the page when
// the player has shown its first frame.
Module.canvas = document.getElementById("zandev-canvas");
if (!Module.canvas) {
  Module.canvas = document.createElement("canvas");
  Module.canvas.id = "zandev-canvas";
  document.body.appendChild(Module.canvas);
}
Module.print = function (text) { console.log(text); };
Module.printErr = function (text) { console.warn(text); };
Module.started = function () {
  document.body.classList.add("zandev-playing");
};
// A reload or a closed tab keeps what the cart saved in the last half second too.
window.addEventListener("pagehide", function () {
  if (Module._web_save_storage) Module._web_save_storage();
});
