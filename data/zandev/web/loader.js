// Zandev WebAssembly loader (placeholder, packed by a build without the browser toolchain):
// fetches the module and starts nothing.
fetch("zandev_wasm.wasm").then(function (r) { return r.arrayBuffer(); })
  .then(function (bytes) { return WebAssembly.instantiate(bytes, {}); });
var zandevScriptWhole = true;  // the page's sign that this script ran to its end
