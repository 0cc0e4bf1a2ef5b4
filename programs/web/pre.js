// Runs before the player: finds the page's canvas (or adds one), names the page after its first
// cart, tells the page when the player has shown its first frame, and shows on the page why
// the player could not start when it cannot.
Module.canvas = document.getElementById("zandev-canvas");
if (!Module.canvas) {
  Module.canvas = document.createElement("canvas");
  Module.canvas.id = "zandev-canvas";
  document.body.appendChild(Module.canvas);
}
if (typeof _cartname != "undefined" && _cartname.length)
  document.title = String(_cartname[0]).replace(/(\.kq)?(\.png|\.rom)?$/i, "");

// The player's last lines: what it said before it stopped is the reason shown.
Module.printed = [];
Module.print = function (text) {
  console.log(text);
  Module.printed.push(text);
  if (Module.printed.length > 8) Module.printed.shift();
};
Module.printErr = function (text) { console.warn(text); };

// The page's message box (or a box of its own over the canvas, or after it on a page that
// does not place it) with one paragraph a line; a line may hold one command, set apart as code.
Module.showProblem = function (lines, command) {
  document.body.classList.add("zandev-stopped");
  var box = document.getElementById("zandev-message");
  if (box) {
    box.hidden = false;
  } else {
    box = document.createElement("div");
    box.id = "zandev-message";
    box.setAttribute("role", "alert");
    var frame = Module.canvas.parentElement;
    var over = frame && frame != document.body && getComputedStyle(frame).position != "static";
    box.style.cssText = (over ? "position:absolute;inset:0;z-index:2;" : "margin:12px 0;") +
        "display:flex;flex-direction:column;justify-content:center;gap:10px;padding:24px;" +
        "box-sizing:border-box;background:rgba(8,10,24,0.88);color:#f4f0e6;" +
        "font:15px/1.45 sans-serif;text-align:center;";
    Module.canvas.insertAdjacentElement("afterend", box);
  }
  box.textContent = "";
  lines.forEach(function (line) {
    var p = document.createElement("p");
    p.style.margin = "0";
    p.textContent = line.charAt(0).toUpperCase() + line.substring(1);
    box.appendChild(p);
  });
  if (command) {
    var code = document.createElement("code");
    code.textContent = command;
    code.style.cssText = "display:block;margin:0 auto;padding:6px 10px;background:#2a3060;border-radius:4px;" +
        "font:14px monospace;user-select:all;";
    box.appendChild(code);
  }
};
// A player that stops with a failure says why on the page, not only in the browser's console.
Module.quit = function (status, toThrow) {
  if (status != 0 && !document.body.classList.contains("zandev-playing"))
    Module.showProblem(Module.printed.length ? Module.printed.slice() : ["The player could not start."]);
  throw toThrow;
};
Module.onAbort = function (what) {
  if (!document.body.classList.contains("zandev-stopped")) Module.showProblem(["The player stopped: " + what]);
};

Module.started = function () {
  document.body.classList.add("zandev-playing");
};
// A reload or a closed tab keeps what the cart saved in the last half second too.
window.addEventListener("pagehide", function () {
  if (Module._web_save_storage) Module._web_save_storage();
});
