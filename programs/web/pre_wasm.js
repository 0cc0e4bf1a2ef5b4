// The WebAssembly build only: its module is fetched beside the page, which browsers refuse for
// a page opened from a file. Such a page says so and how to serve it, and starts nothing.
if (location.protocol == "file:") {
  Module.instantiateWasm = function () {
    var page = decodeURIComponent(location.pathname.substring(location.pathname.lastIndexOf("/") + 1));
    Module.showProblem([
      "This page plays its cart with WebAssembly, which browsers do not load from a file.",
      "Serve its folder with a web server, for example by running this in the folder:",
    ], "python3 -m http.server");
    var then = document.createElement("p");
    then.style.margin = "0";
    then.textContent = "then open http://localhost:8000/" + page;
    document.getElementById("zandev-message").appendChild(then);
    return {};  // the module never arrives: nothing runs
  };
} else {
  // A module that does not arrive, or arrives damaged, stops the player before it starts: the
  // page names the file and how to mend it, not the browser's compiler message.
  Module.onModuleAbort = Module.onAbort;
  Module.onAbort = function (what) {
    if (!Module.asm && !document.body.classList.contains("zandev-stopped")) {
      var file = typeof wasmBinaryFile == "string" ? wasmBinaryFile : "";
      var name = decodeURIComponent(file.replace(/[?#].*$/, "").replace(/^.*\//, "")) || "its .wasm file";
      var compile = /CompileError|LinkError/.test(String(what));
      Module.showProblem([
        compile ? "This page's player module (" + name + ") is damaged: the browser cannot compile it."
                : "This page's player module (" + name + ") did not load: it is missing or cannot be read.",
        "Export the cart again to mend the page.",
      ]);
    }
    Module.onModuleAbort(what);
  };
}
