#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine: the missing apt
# packages (nothing when all are there), then the page dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++ cmake make pkg-config clang-format
  libsqlite3-dev nlohmann-json3-dev libfmt-dev libssl-dev libnotify-dev libbrotli-dev
  python3 python3-venv
  python3-jedi
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev imagemagick
  chromium fonts-noto-cjk fonts-noto-color-emoji xvfb xauth x11-utils xdotool dbus-daemon python3-gi
  # A window manager and a clipboard reader for the smoke test of the runner window and the copy.
  openbox xclip
  googletest libgtest-dev libgmock-dev
  libcurl4-openssl-dev
  minisign
  sqlite3
  openssl
  shared-mime-info desktop-file-utils
  libpcre2-dev
  # The libraries scripts are told they may use (environment.json says which import).
  python3-openpyxl python3-docx python3-pypdf2 python3-pypdf python3-reportlab python3-jinja2
  python3-xlsxwriter python3-pandas python3-numpy python3-pil python3-opencv
  python3-matplotlib python3-chardet python3-bs4 python3-geopy python3-folium
  python3-shapely python3-ezdxf python3-yaml python3-lxml python3-requests python3-tqdm
  python3-qrcode
  # The editor's language server.
  python3-jedi
  # The locales runs may set (ja_JP.UTF-8 is generated below).
  locales
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Scripts written for Japanese machines set this locale; glibc reads a newly
# generated one at the next setlocale call, so no restart is needed. Listed
# in /etc/locale.gen, so that an upgrade of the locales package, which
# generates that list again, keeps it.
JA_LOCALE="ja_JP.UTF-8 UTF-8"
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  echo "setup: generating the ja_JP.UTF-8 locale"
  if grep -qx "# *$JA_LOCALE" /etc/locale.gen 2>/dev/null; then
    "${sudo_cmd[@]}" sed -i "s/^# *$JA_LOCALE\$/$JA_LOCALE/" /etc/locale.gen
  elif ! grep -qx "$JA_LOCALE" /etc/locale.gen 2>/dev/null; then
    echo "$JA_LOCALE" | "${sudo_cmd[@]}" tee -a /etc/locale.gen > /dev/null
  fi
  "${sudo_cmd[@]}" locale-gen
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "setup: Node.js 20 with npm is needed for the pages (ui/) and the browser helper" >&2
  exit 1
fi
# ui/: the pages; resources/browser_helper/: the pinned playwright-core that
# browser scripts and the code recorder drive the browser with.
for folder in ui resources/browser_helper; do
  # npm ci wipes node_modules; skip it when the lock file has not changed since.
  if [ ! -f "$folder/node_modules/.package-lock.json" ] ||
     [ "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ]; then
    (cd "$folder" && npm ci)
  fi
done
