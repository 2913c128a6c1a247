#!/usr/bin/env bash
# Measures the panel against baselines that do the same work by the shortest
# way, on a throwaway stack on free loopback ports, and prints one table:
#   measure | project | baseline | ratio | goal | verdict
# ending with "N of M goals met". Every figure is the median of alternating
# runs (project, baseline, project, baseline, ...) in this one run; no time
# is judged alone. A full or quick run also writes the table, with a
# description of the machine, to docs/benchmarks.md.
#
#   ./bench.sh [--quick] [--only GROUP]
#
#   --quick       fewer rounds and a smaller dump (a few minutes; the figures
#                 are rougher)
#   --only GROUP  run one group and leave docs/benchmarks.md alone; GROUP is
#                 one of: start (cold start, idle CPU), services (Start, Stop,
#                 velora-svc, a new site end to end), import, scaling,
#                 sitetool (velora-site's export and restore of a site with a
#                 20 MB dump)
#
# Installs what is missing and builds what it needs, like ./test.sh; the
# windows run under Xvfb. Not part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")"

usage() { # the comment block at the top of this file
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

QUICK=0
ONLY=""
GROUPS_ALL=(start services import scaling sitetool)
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1; shift ;;
    --only) [ $# -ge 2 ] || { echo "bench.sh: --only needs a group" >&2; exit 2; }; ONLY=$2; shift 2 ;;
    --only=*) ONLY=${1#--only=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) { echo "bench.sh: unknown option '$1'"; echo; usage; } >&2; exit 2 ;;
  esac
done
if [ -n "$ONLY" ] && [[ ! " ${GROUPS_ALL[*]} " =~ " $ONLY " ]]; then
  echo "bench.sh: unknown group '$ONLY' (one of: ${GROUPS_ALL[*]})" >&2
  exit 2
fi

scripts/install-deps.sh
scripts/build.sh velora-panel velora-svc velora-hosts bench_start bench_minimal_frame bench_services \
  bench_import bench_scaling velora-site bench_site_tool
BUILD_DIR=$(cd "${VEL_BUILD_DIR:-build}" && pwd)
export GDK_BACKEND=x11

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

if [ "$QUICK" -eq 1 ]; then
  START_ARGS=(--rounds 5 --idle-seconds 10)
  SERVICES_ARGS=(--rounds 3)
  IMPORT_ARGS=(--mb 40 --rounds 2)
  SCALING_ARGS=(--rounds 5)
  SITETOOL_ARGS=(--rounds 3)
else
  START_ARGS=(--rounds 21 --idle-seconds 30)
  SERVICES_ARGS=(--rounds 5)
  IMPORT_ARGS=(--mb 200 --rounds 5)
  SCALING_ARGS=(--rounds 9)
  SITETOOL_ARGS=(--rounds 5)
fi

# One group: its table lines go to $OUT/<group>.tsv, its progress to the
# terminal. Exit status 1 means goals missed, which the table shows; any
# other failure is noted so that the table says the measure failed.
run_group() { # group program args...
  local group=$1
  shift
  [ -z "$ONLY" ] || [ "$ONLY" = "$group" ] || return 0
  echo "== $group" >&2
  # The program's own exit status: xvfb-run may fail on its own afterwards
  # (cleaning up its temporary folder) when the measures went fine.
  xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '"$@"; echo $? >"$0"' "$OUT/$group.status" "$@" \
    >"$OUT/$group.tsv" </dev/null || true
  local status
  status=$(cat "$OUT/$group.status" 2>/dev/null || echo "unknown")
  if [ "$status" != 0 ] && [ "$status" != 1 ]; then
    echo "failed: $group (exit status $status)" >>"$OUT/failures"
  fi
}

run_group start "$BUILD_DIR/bench/bench_start" "${START_ARGS[@]}"
run_group services "$BUILD_DIR/bench/bench_services" "${SERVICES_ARGS[@]}"
run_group import "$BUILD_DIR/bench/bench_import" "${IMPORT_ARGS[@]}"
run_group scaling "$BUILD_DIR/bench/bench_scaling" "${SCALING_ARGS[@]}"
run_group sitetool "$BUILD_DIR/bench/bench_site_tool" "${SITETOOL_ARGS[@]}"

# The machine, for the report.
first_line() { "$@" 2>&1 | head -n1 || true; }
{
  echo "cores: $(nproc) ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'))"
  echo "memory: $(awk '/MemTotal/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo)"
  echo "system: $( (. /etc/os-release && echo "$PRETTY_NAME") 2>/dev/null), kernel $(uname -r)"
  echo "Apache: $(first_line /usr/sbin/apache2 -v | sed 's/^Server version: //')"
  echo "MariaDB: $(first_line "$(command -v mariadbd || echo /usr/sbin/mariadbd)" --version)"
  echo "PHP: $(first_line php -v)"
  echo "wxWidgets: $(first_line wx-config --version)"
  echo "compiler: $(first_line c++ --version)"
} >"$OUT/machine"

WRITE_DOCS=1
[ -z "$ONLY" ] || WRITE_DOCS=0
python3 - "$OUT" "$WRITE_DOCS" "$QUICK" "${GROUPS_ALL[@]}" <<'EOF'
import datetime, os, sys

out, write_docs, quick, groups = sys.argv[1], sys.argv[2] == "1", sys.argv[3] == "1", sys.argv[4:]

def duration(seconds):
    s = float(seconds)
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6)):
        if s >= scale or unit == "µs":
            value = s / scale
            return ("%.3g" % value) + " " + unit if value < 1000 else "%.0f %s" % (value, unit)

rows, notes = [], []
for group in groups:
    path = os.path.join(out, group + ".tsv")
    if not os.path.exists(path):
        continue
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            continue
        if line.startswith("#"):
            notes.append(line[1:].strip())
            continue
        fields = line.split("\t")
        label, project, baseline, ratio, goal = fields[:5]
        kind = fields[5] if len(fields) > 5 else "time"
        limit = float(goal.lstrip("<=").rstrip("%"))
        if kind == "cpu":
            value = float(project)
            shown = ("%.2f %%" % value, "-", "-", "<= %g %% of a core" % limit)
        elif kind == "scaling":
            value = float(ratio)
            shown = ("1000 sites: " + duration(project), "10 sites: " + duration(baseline), "%.1f" % value,
                     "<= %g" % limit)
        else:
            value = float(ratio)
            shown = (duration(project), duration(baseline), "%.3f" % value, "<= %g" % limit)
        rows.append((label,) + shown + ("met" if value <= limit else "missed",))

failures = []
if os.path.exists(os.path.join(out, "failures")):
    failures = [l.strip() for l in open(os.path.join(out, "failures")) if l.strip()]
for failure in failures:
    rows.append((failure, "-", "-", "-", "-", "failed"))

header = ("measure", "project", "baseline", "ratio", "goal", "verdict")
widths = [max(len(r[i]) for r in rows + [header]) for i in range(6)]
def table_line(r):
    return "| " + " | ".join(r[i].ljust(widths[i]) for i in range(6)) + " |"
table = [table_line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"] + [table_line(r) for r in rows]
met = sum(1 for r in rows if r[5] == "met")
summary = "%d of %d goals met" % (met, len(rows))
print("\n".join(table))
print()
print(summary)

if write_docs:
    machine = [l.rstrip() for l in open(os.path.join(out, "machine"), encoding="utf-8")]
    text = ["# Benchmarks", "",
            "The latest run of `./bench.sh`%s, on %s." % (" --quick" if quick else "",
                                                     datetime.date.today().isoformat()),
            "Each figure is the median of alternating runs of the project and its baseline in that one run;",
            "the ratio is project / baseline (for the scaling rows time(1000 sites) / time(10 sites)).", "",
            "## Results", ""] + table + ["", summary, ""]
    if notes:
        text += ["## Details", ""] + ["- " + n for n in notes] + [""]
    text += ["## Machine", ""] + ["- " + m for m in machine] + [""]
    with open("docs/benchmarks.md", "w", encoding="utf-8") as f:
        f.write("\n".join(text))
    print("(written to docs/benchmarks.md)")
EOF
