// Zandev web player (placeholder, packed by a build without the browser toolchain): says that
// this build has no player.
(function () {
  var note = document.createElement("p");
  note.textContent = "This cart needs the Zandev web player, which this build does not include yet.";
  document.body.appendChild(note);
})();
var zandevScriptWhole = true;  // the page's sign that this script ran to its end
