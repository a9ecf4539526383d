// Node's `new URL(input, base)` on every case of urltestdata.json, the counterpart of
// url_parse_bench. Prints "all <URLs per CPU second>" and "valid <URLs per CPU second>" (valid:
// only the cases the data expects to parse, so that no exception is thrown).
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

// URLs per CPU second of this process (user and system time, all its threads), measured over at
// least two seconds after a warm-up; CPU time keeps a busy machine from skewing the figure.
function cpuSeconds(since) {
  const used = process.cpuUsage(since);
  return (used.user + used.system) / 1e6;
}

function measure(cases) {
  for (let i = 0; i < 200; i++) parseAll(cases);  // warm up the JIT
  let rounds = 0;
  let sink = 0;
  const start = process.cpuUsage();
  let elapsed = 0;
  while (elapsed < 2) {
    sink += parseAll(cases);
    rounds++;
    elapsed = cpuSeconds(start);
  }
  if (sink < 0) console.log(sink);
  return (rounds * cases.length) / elapsed;
}

console.log(`all ${Math.round(measure(all))}`);
console.log(`valid ${Math.round(measure(valid))}`);
