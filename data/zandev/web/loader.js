// Zandev WebAssembly loader (placeholder): fetches the module and starts nothing yet.
fetch("zandev_wasm.wasm").then(function (r) { return r.arrayBuffer(); })
  .then(function (bytes) { return WebAssembly.instantiate(bytes, {}); });
