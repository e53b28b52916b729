#!/usr/bin/env bash
# Makes the Python environment shipped beside the programs: a virtual
# environment over Debian's interpreter that sees the system's packages
# (python3-jedi among them), with our dovex_browser module added to it.
# Usage: make_python_env.sh <environment folder> <folder holding dovex_browser>
set -euo pipefail
env_dir=$1
modules=$2

if [ ! -x "$env_dir/bin/python3" ]; then
  rm -rf "$env_dir"
  /usr/bin/python3 -m venv --system-site-packages --without-pip "$env_dir"
fi
site=$("$env_dir/bin/python3" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
rm -rf "$site/dovex_browser"
cp -r "$modules/dovex_browser" "$site/dovex_browser"
