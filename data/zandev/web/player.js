// Zandev web player (placeholder): shows the cart label until the JavaScript player exists.
(function () {
  var note = document.createElement("p");
  note.textContent = "This cart needs the Zandev web player, which this build does not include yet.";
  document.body.appendChild(note);
})();
