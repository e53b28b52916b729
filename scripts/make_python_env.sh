#!/usr/bin/env bash
# Makes what scripts run with, beside the programs in <resources folder>:
#   python/            a virtual environment over Debian's interpreter that sees
#                      the system's packages (python3-jedi and the scripts'
#                      libraries among them), with our dovex_browser client and
#                      the playwright.sync_api names added to it;
#   python/environment.json  what that interpreter offers scripts, as probed;
#   python/fonts.conf, python/matplotlibrc  the fonts runs draw with (the run
#                      points fontconfig and matplotlib at them), and in the
#                      environment's packages dovex_fonts, which gives
#                      matplotlib the Windows family names fontconfig maps;
#   browser_helper/    the Node helper that drives the browser, with the pinned
#                      playwright-core (the code recorder uses the same copy)
#                      and V8's compiled code for it (code_cache.cjs).
# Usage: make_python_env.sh <environment folder> <source resources folder> <version>
set -euo pipefail
env_dir=$1
sources=$2
version=$3
resources=$(dirname "$env_dir")

if [ ! -x "$env_dir/bin/python3" ]; then
  rm -rf "$env_dir"
  /usr/bin/python3 -m venv --system-site-packages --without-pip "$env_dir"
fi
site=$("$env_dir/bin/python3" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
for package in dovex_browser playwright; do
  rm -rf "${site:?}/$package"
  cp -r "$sources/$package" "$site/$package"
  find "$site/$package" -name __pycache__ -prune -exec rm -rf {} +
done
printf 'VERSION = "%s"\n' "$version" > "$site/dovex_browser/_version.py"

cp "$sources/fonts/fonts.conf" "$sources/fonts/matplotlibrc" "$env_dir/"
cp "$sources/fonts/dovex_fonts.py" "$sources/fonts/dovex_fonts.pth" "$site/"
# Compiled now, as runs cannot write beside an installed program (nor do when
# PYTHONDONTWRITEBYTECODE is set): otherwise every run compiles them again.
# Checked by the source's hash rather than its time, which copying changes.
"$env_dir/bin/python3" -m compileall -q --invalidation-mode checked-hash \
  "$site/dovex_browser" "$site/playwright" "$site/dovex_fonts.py"

helper="$resources/browser_helper"
rm -rf "$helper"
mkdir -p "$helper/node_modules"
cp "$sources/browser_helper/helper.cjs" "$sources/browser_helper/code_cache.cjs" \
   "$sources/browser_helper/package.json" "$sources/browser_helper/package-lock.json" "$helper/"
if [ -d "$sources/browser_helper/node_modules/playwright-core" ]; then
  cp -r "$sources/browser_helper/node_modules/playwright-core" "$helper/node_modules/"
  # V8's code for playwright-core, which the helper loads at every start;
  # without it the helper compiles playwright-core itself, only slower.
  if command -v node > /dev/null &&
     ! node "$helper/code_cache.cjs" "$helper/playwright-core.codecache"; then
    echo "make_python_env: no code cache was made for playwright-core" >&2
  fi
else
  echo "make_python_env: $sources/browser_helper/node_modules is missing (scripts/setup.sh" \
       "installs it): browser scripts will not run" >&2
fi

"$env_dir/bin/python3" "$sources/probe_environment.py" "$env_dir/environment.json.new"
mv "$env_dir/environment.json.new" "$env_dir/environment.json"
