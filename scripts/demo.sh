#!/bin/sh
# On a fresh machine: installs what is missing, builds the three programs
# the demo runs and runs it (the banks and the page land in build/demo/; sox
# makes its samples). The tests are not built here: scripts/test.sh does.
#
# The two console tools are small and write the demo's first banks, so they
# are built first and their part of the demo runs at once, while bankkit,
# the largest, builds in the background; the demo's first bankkit step
# waits for that build.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh sox
cmake --preset default
cmake --build --preset default --target zarnotek felskaro

root=$(pwd)
log=$root/build/bankkit-build.log
done_file=$root/build/bankkit-build.status
rm -f "$done_file"
echo "demo: building bankkit in the background (its output: build/bankkit-build.log)"
(
  if cmake --build --preset default --target bankkit >"$log" 2>&1; then status=0; else status=1; fi
  echo $status >"$done_file.new"
  mv "$done_file.new" "$done_file"
) &
builder=$!

# What the demo runs as bankkit: the program, once its build has ended.
wrapper_dir=$root/build/demo-bin
mkdir -p "$wrapper_dir"
cat >"$wrapper_dir/bankkit" <<EOF
#!/bin/sh
if [ ! -e "$done_file" ]; then
  echo "(waiting for bankkit's build to end)" >&2
  while [ ! -e "$done_file" ]; do sleep 0.2; done
fi
if [ "\$(cat "$done_file")" != 0 ]; then
  cat "$log" >&2
  echo "demo: bankkit did not build (see above, or build/bankkit-build.log)" >&2
  exit 1
fi
exec "$root/build/bin/bankkit" "\$@"
EOF
chmod +x "$wrapper_dir/bankkit"

status=0
sh examples/run_demo.sh "$root/build/bin/zarnotek" "$root/build/bin/felskaro" \
  "$wrapper_dir/bankkit" "$root/build/demo" || status=$?
# The build is left whole even when the demo failed before it needed bankkit.
wait "$builder" || true
if [ "$(cat "$done_file" 2>/dev/null)" != 0 ] && [ "$status" = 0 ]; then
  cat "$log" >&2
  status=1
fi
exit "$status"
