// Node's `new URL(input, base)` on every case of urltestdata.json, the counterpart of
// url_parse_bench. Prints "all <URLs per second>" and "valid <URLs per second>" (valid: only the
// cases the data expects to parse, so that no exception is thrown).
"use strict";
const fs = require("fs");
const path = require("path");

const dir = process.env.DULVO_WPT_DIR || path.join(__dirname, "..", "..", "shared", "testdata", "wpt");
const data = JSON.parse(fs.readFileSync(path.join(dir, "urltestdata.json"), "utf8"));
const all = data.filter((c) => typeof c === "object");
const valid = all.filter((c) => !c.failure);

function parseAll(cases) {
  let parsed = 0;
  for (const c of cases) {
    try {
      const url = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
      if (url.href.length > 0) parsed++;
    } catch (e) {
      // A failure is part of the work, as in the C++ benchmark.
    }
  }
  return parsed;
}

function measure(cases) {
  for (let i = 0; i < 200; i++) parseAll(cases);  // warm up the JIT
  let rounds = 0;
  let sink = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 2_000_000_000n) {
    sink += parseAll(cases);
    rounds++;
    elapsed = process.hrtime.bigint() - start;
  }
  if (sink < 0) console.log(sink);
  return (rounds * cases.length) / (Number(elapsed) / 1e9);
}

console.log(`all ${Math.round(measure(all))}`);
console.log(`valid ${Math.round(measure(valid))}`);
