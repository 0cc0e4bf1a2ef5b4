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
}
