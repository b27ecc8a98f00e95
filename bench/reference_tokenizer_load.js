// Loads one tokenizer.json with the reference tokenizer library and prints the milliseconds.
// Usage: node reference_tokenizer_load.js LIBRARY_FOLDER TOKENIZER_JSON
const { Tokenizer } = require(process.argv[2])

const start = process.hrtime.bigint()
Tokenizer.fromFile(process.argv[3])
console.log((Number(process.hrtime.bigint() - start) / 1e6).toFixed(1))
