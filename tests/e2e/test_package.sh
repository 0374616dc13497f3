#!/usr/bin/env bash
# The Debian package: cpack makes vigla_<version>_<arch>.deb from the build, holding the program,
# its ding, its desktop entry, its icons, its AppStream file, its manual page, copyright and
# changelog, and depending on the runtime libraries (never on -dev packages) and on the Qt X11
# plugin. lintian finds no tag of any level outside tests/e2e/lintian-allow.txt. The desktop entry
# and the AppStream file, installed with DESTDIR, pass their validators.
# With CI=true (root on a throwaway machine) the package is also installed with apt-get, the
# installed program is started and closed, and the package is removed again; anywhere else that
# part is skipped, so that the test installs nothing system-wide.
# Run it inside session.sh. VIGLA_BUILD_DIR overrides the build directory (default: build).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/e2e/lib.sh"
build=${VIGLA_BUILD_DIR:-$root/build}

work=$(mktemp -d "${TMPDIR:-/tmp}/vigla-package.XXXXXX")
pid=
installed_by_us=
manifest=
cleanup() {
    [[ -n "$manifest" ]] && rm -f "$manifest"
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
    if [[ -n "$installed_by_us" ]]; then
        echo "# removing the package left installed by a failed step" >&2
        apt_get remove -y vigla >/dev/null 2>&1
    fi
    rm -rf "$work"
}
trap cleanup EXIT

stop() {
    finish
    exit 1
}

# Another apt or dpkg may be at work on a shared machine: wait for its lock rather than fail.
apt_get() { DEBIAN_FRONTEND=noninteractive timeout 600 apt-get -o DPkg::Lock::Timeout=120 "$@"; }

check "the build directory is configured" test -f "$build/CPackConfig.cmake" || stop

# cpack and cmake --install both list what they installed in the build directory; a list of a
# temporary directory is of no use there.
manifest="$build/install_manifest.txt"
[[ -e "$manifest" ]] && manifest=

timeout 600 cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1
status=$?
check "cpack makes a package (status $status)" test "$status" -eq 0 || {
    tail -n 20 "$work/cpack.log" >&2
    stop
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$work/out/vigla_${version}_${arch}.deb"
check "it is named vigla_${version}_${arch}.deb" test -f "$deb" || {
    ls "$work/out" >&2
    stop
}
check "its version field is the project's ($version)" test "$(dpkg-deb -f "$deb" Version)" == "$version"
check "its section is utils" test "$(dpkg-deb -f "$deb" Section)" == utils

# Contents: exactly these files, so that nothing of the build or the tests slips in.
expected=(
    ./usr/bin/vigla
    "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/vigla/vigla-sound.so"
    ./usr/share/vigla/ding.wav
    ./usr/share/applications/vigla.desktop
    ./usr/share/metainfo/io.github.vigla.vigla.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/vigla.svg
    ./usr/share/man/man1/vigla.1.gz
    ./usr/share/doc/vigla/copyright
    ./usr/share/doc/vigla/changelog.gz
)
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/vigla.png")
done
dpkg-deb -c "$deb" >"$work/contents" || stop
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
check "it holds the program, its data and its documents, and no more" \
    diff "$work/expected" "$work/files"
check "the program in it is executable" grep -Eq '^-rwxr-xr-x .* \./usr/bin/vigla$' "$work/contents"

depends=$(dpkg-deb -f "$deb" Depends)
echo "# Depends: $depends"
# The names alone, without versions and alternatives' bars.
names=$(sed 's/([^)]*)//g; s/[[:space:]]//g; s/[,|]/\n/g' <<<"$depends" | grep -v '^$')
for name in libqt6widgets6 libpulse0 libsndfile1 qt6-qpa-plugins; do
    check "it depends on $name" grep -qx "$name" <<<"$names"
done
check "it depends on no -dev package" not grep -q -- '-dev$' <<<"$names"
check "it recommends the window's font, fonts-liberation2" \
    grep -qw fonts-liberation2 <<<"$(dpkg-deb -f "$deb" Recommends)"

# lintian at every level; each tag it may report is in the allow-list with its reason.
allow="$root/tests/e2e/lintian-allow.txt"
check "every entry of the allow-list gives its reason" \
    not grep -Evq '^[[:space:]]*(#.*)?$|^[a-z0-9][a-z0-9+.-]* +# *[^[:space:]]' "$allow"
sed -n 's/^\([a-z0-9][a-z0-9+.-]*\) .*/\1/p' "$allow" | sort -u >"$work/allowed"
lintian --pedantic --display-info --fail-on none "$deb" >"$work/lintian" 2>"$work/lintian.err"
status=$?
cp "$work/lintian" "$VIGLA_ARTIFACTS/vigla-lintian.txt"
check "lintian runs (status $status)" test "$status" -eq 0 || cat "$work/lintian.err" >&2
sed 's/^/# lintian: /' "$work/lintian"
# Lines are "L: package[ type]: tag [details]"; errors, warnings, pedantic and informational alike.
sed -n 's/^[EWIPX]: [^:]*: \([^ ]*\).*/\1/p' "$work/lintian" | sort -u >"$work/tags"
check "lintian reports no tag outside the allow-list" \
    test -z "$(comm -23 "$work/tags" "$work/allowed")"
for tag in $(comm -13 "$work/tags" "$work/allowed"); do
    echo "# allowed tag $tag was not reported: the allow-list may drop it"
done

# What lintian cannot see: fortify leaves no trace in a program whose every call is proven in
# bounds, so the compile lines are read instead; the stack protector leaves one.
if [[ -f "$build/build.ninja" ]]; then
    ninja -C "$build" -t commands vigla | grep -E '^[^ ]*c\+\+ .* -c ' >"$work/compiles"
    check "every compile of the program has -D_FORTIFY_SOURCE=2 and -fstack-protector-strong" \
        awk '!/-D_FORTIFY_SOURCE=2/ || !/-fstack-protector-strong/ { bad = 1 } END { exit bad || NR == 0 }' \
        "$work/compiles"
else
    echo "# not a Ninja build: the compile lines are not checked"
fi
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb" || stop
check "the program has the stack protector" grep -qw __stack_chk_fail <<<"$(nm -D "$work/deb/usr/bin/vigla")"

# The histories are written by hand: each must have reached this version.
check "the changelog's newest entry is version $version" \
    test "$(zcat "$work/deb/usr/share/doc/vigla/changelog.gz" | sed -n '1s/^vigla (\([^)]*\)).*/\1/p')" == "$version"
check "the changelog is signed by the package's maintainer" \
    grep -qF -- " -- $(dpkg-deb -f "$deb" Maintainer)  " <(zcat "$work/deb/usr/share/doc/vigla/changelog.gz")
# An address is real or left out: none made up under a reserved domain.
made_up() { dpkg-deb -f "$deb"; zcat "$work/deb/usr/share/doc/vigla/changelog.gz"; cat "$work/deb/usr/share/metainfo/"*; }
check "the package names no made-up address" not grep -Eq '[.@](invalid|example|test)\b|example\.(com|org|net)' <(made_up)
check "the AppStream file's newest release is version $version" \
    test "$(grep -o '<release version="[^"]*"' -m1 "$work/deb/usr/share/metainfo/io.github.vigla.vigla.metainfo.xml")" \
    == "<release version=\"$version\""
check "the manual page renders without a warning" \
    test -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/deb/usr/share/man/man1/vigla.1.gz" 2>&1 >/dev/null)"

# The files as cmake --install puts them, under a prefix of /usr as in the package.
dest="$work/dest"
DESTDIR="$dest" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1
status=$?
check "cmake --install with DESTDIR works (status $status)" test "$status" -eq 0 || {
    tail -n 20 "$work/install.log" >&2
    stop
}
desktop="$dest/usr/share/applications/vigla.desktop"
check "desktop-file-validate passes the desktop entry" desktop-file-validate "$desktop"
# validate-tree also sees that the file is named after the component id and that the desktop entry
# it launches is installed beside it.
check "appstreamcli validate --no-net passes the AppStream file" \
    appstreamcli validate --no-net "$dest/usr/share/metainfo/io.github.vigla.vigla.metainfo.xml"
check "appstreamcli validate-tree --no-net passes the installed tree" appstreamcli validate-tree --no-net "$dest/usr"

# The validators accept any program and icon name: these must be the installed ones.
for line in Name=Vigla Exec=vigla Icon=vigla Terminal=false "Comment=Promemoria da scrivania"; do
    check "the desktop entry has $line" grep -qx "$line" "$desktop"
done
check "the desktop entry lists Utility and Clock" grep -Eqx 'Categories=(.*;)?Utility;(.*;)?Clock;(.*;)?' "$desktop"
for size in "${sizes[@]}"; do
    icon="$dest/usr/share/icons/hicolor/${size}x${size}/apps/vigla.png"
    check "the ${size}x${size} icon is ${size}x${size} pixels" \
        test "$(identify -format '%wx%h' "$icon" 2>/dev/null)" == "${size}x${size}"
done

if [[ "${CI:-}" != true ]]; then
    echo "# skipping the install of the package: it installs system-wide, so only with CI=true"
    finish
    exit
fi

if dpkg-query -W -f '${Status}' vigla 2>/dev/null | grep -q 'install ok installed'; then
    echo "# vigla is already installed here: not touching it" >&2
    check "vigla is not installed before the test" false
    stop
fi

# apt's download user must be able to read the package.
chmod 755 "$work" "$work/out"
installed_by_us=1
(cd "$work/out" && apt_get install -y "./$(basename "$deb")") \
    >"$VIGLA_ARTIFACTS/vigla-package-install.log" 2>&1
status=$?
check "apt-get install -y ./$(basename "$deb") works (status $status)" test "$status" -eq 0 || {
    tail -n 20 "$VIGLA_ARTIFACTS/vigla-package-install.log" >&2
    stop
}
check "the program is installed as /usr/bin/vigla" test -x /usr/bin/vigla
# The Suono field cannot be read from X: the ding is where the installed program looks for it.
check "its ding is installed as /usr/share/vigla/ding.wav" test -s /usr/share/vigla/ding.wav
check "man finds its manual page" test "$(man -w vigla 2>/dev/null)" == /usr/share/man/man1/vigla.1.gz
VIGLA_BIN=/usr/bin/vigla VIGLA_VERSION="$version" bash "$root/tests/e2e/test_cli.sh" >"$work/cli" 2>&1
status=$?
sed 's/^/# cli: /' "$work/cli"
check "the installed program answers --version and --help without a display" test "$status" -eq 0

mkdir "$work/run"
# An argument it does not know is ignored.
(cd "$work/run" && exec /usr/bin/vigla --unknown) >"$VIGLA_ARTIFACTS/vigla-package.log" 2>&1 &
pid=$!
wid=$(wait_for_window Vigla 30)
check "the installed program, given an unknown argument, maps its window titled Vigla" test -n "$wid"
if [[ -n "$wid" ]]; then
    screenshot "$VIGLA_ARTIFACTS/vigla-package.png" "$wid" || echo "# could not save the screenshot" >&2
    if check "it can be made the active window" activate_window "$wid" 10; then
        quit_by_esci pid 10
    fi
else
    echo "# the program's output is in $VIGLA_ARTIFACTS/vigla-package.log" >&2
fi
if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
fi

apt_get remove -y vigla >>"$VIGLA_ARTIFACTS/vigla-package-install.log" 2>&1
status=$?
check "apt-get remove -y vigla works (status $status)" test "$status" -eq 0 && installed_by_us=
check "/usr/bin/vigla is gone" not test -e /usr/bin/vigla
check "/usr/share/vigla is gone" not test -e /usr/share/vigla
check "/usr/share/doc/vigla is gone" not test -e /usr/share/doc/vigla
check "its manual page is gone" not test -e /usr/share/man/man1/vigla.1.gz

finish
