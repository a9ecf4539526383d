#!/bin/sh
# Runs the C++ URL parsing benchmark and Node's `new URL()` on the same urltestdata.json cases and
# prints both rates and their ratio. Usage: bench/url_compare.sh [build dir] (default: build/dev).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/dev}
bench=$(find "$build" -name url_parse_bench -type f -perm -u+x 2>/dev/null | head -n 1)
if [ -z "$bench" ]; then
  echo "url_parse_bench not found under $build: build the target first" >&2
  exit 1
fi
command -v node >/dev/null || { echo "node not found" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_min_time=2 --benchmark_format=json >"$out"
cpp_all=$(node -e 'const r=JSON.parse(require("fs").readFileSync(process.argv[1]));console.log(Math.round(r.benchmarks.find(b=>b.name.startsWith("BM_UrlParseAll")).items_per_second))' "$out")
cpp_valid=$(node -e 'const r=JSON.parse(require("fs").readFileSync(process.argv[1]));console.log(Math.round(r.benchmarks.find(b=>b.name.startsWith("BM_UrlParseValid")).items_per_second))' "$out")
node_out=$(node "$here/url_parse_node.js")
node_all=$(echo "$node_out" | awk '$1=="all"{print $2}')
node_valid=$(echo "$node_out" | awk '$1=="valid"{print $2}')

echo "all cases:   C++ $cpp_all URLs/s, Node $node_all URLs/s, ratio C++/Node $(awk "BEGIN{printf \"%.2f\", $cpp_all/$node_all}")"
echo "valid cases: C++ $cpp_valid URLs/s, Node $node_valid URLs/s, ratio C++/Node $(awk "BEGIN{printf \"%.2f\", $cpp_valid/$node_valid}")"
