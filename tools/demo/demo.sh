# The demo of the whole road of an update, made below $BUILD/demo on first run and never
# committed. Sourced by scripts/run and scripts/test after scripts/setup.sh.
#
#   velt_demo_prepare      makes (or brings up to date) everything the demo needs: the key
#                          pair, a free port, the two demo hubs built with that host and key,
#                          the signed bundles, their zips and the signed catalog
#   velt_demo_reset_home HOME
#                          puts a demo home folder back to where the demo starts: TORVALE
#                          2.0.0 and hub 1.0.10 in the shared Applications folder, two older
#                          plug-ins in the home Library, and the zip of TORVALE 2.0.0 that
#                          an earlier update left in the hub's cache, nothing else
#
# What lies where (all below $BUILD/demo):
#   keys/catalog.key, keys/public-key.txt   the demo's own signing key and its public half
#   port                                    the port the demo hubs are built to ask
#   bundles/                                the signed bundles, older and newer
#   catalog-inner.json                      the catalog before signing
#   site/                                   what the update service serves: the catalog at
#                                           torvale/catalog.json, the zips and the index of
#                                           each zip's chunks in downloads/
#   home/                                   the demo's home folder; its shared Applications
#                                           and Library are home/"Macintosh HD"/...
#   *.png, *.log                            the screenshots and logs of the last run
# (tools/demo/run-demo puts the home, screenshots and logs in $VELT_DEMO_RUN_FOLDER instead
# when that is set, as the end-to-end test does.)

DEMO="$BUILD/demo"
DEMO_PROGRAMS="$BUILD/demo-programs"
DEMO_SHARED_ROOT_NAME="Macintosh HD"

DEMO_HUB_VERSION="$(sed -n 's/^set(VELT_HUB_VERSION "\(.*\)")$/\1/p' "$TOP/CMakeLists.txt")"
DEMO_NEXT_HUB_VERSION="1.0.11"
DEMO_OLD_TORVALE="2.0.0"
DEMO_NEW_TORVALE="2.1.0"
DEMO_OLD_PLUGINS="1.1.0"
DEMO_NEW_PLUGINS="1.2.0"

velt_demo_publish() { "$BUILD/tools/publish/velt-publish" "$@"; }

velt_demo_port_is_free() {
    python3 - "$1" <<'EOF'
import socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
EOF
}

velt_demo_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

velt_demo_cache_value() {
    sed -n "s/^$1:STRING=//p" "$BUILD/CMakeCache.txt"
}

# A bundle folder with an Info.plist, its executable, and the codesign stand-in's ad-hoc
# signature: velt_demo_bundle FOLDER EXECUTABLE_NAME SOURCE_EXECUTABLE VERSION IDENTIFIER TYPE
velt_demo_bundle() {
    local folder="$1" name="$2" source="$3" version="$4" identifier="$5" type="$6"
    rm -rf "$folder"
    mkdir -p "$folder/Contents/MacOS"
    cat > "$folder/Contents/Info.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleExecutable</key>
    <string>$name</string>
    <key>CFBundleIdentifier</key>
    <string>$identifier</string>
    <key>CFBundleName</key>
    <string>$name</string>
    <key>CFBundlePackageType</key>
    <string>$type</string>
    <key>CFBundleShortVersionString</key>
    <string>$version</string>
</dict>
</plist>
EOF
    if [ -n "$source" ]; then
        # Without its debugging information the hub is a tenth of the size to zip and fetch.
        strip -o "$folder/Contents/MacOS/$name" "$source"
    else
        printf 'The demo plug-in %s %s: a bundle to install, not a plug-in to load.\n' "$name" "$version" \
            > "$folder/Contents/MacOS/$name"
    fi
    chmod 755 "$folder/Contents/MacOS/$name"
    "$BUILD/standins/codesign" --sign - "$folder" >/dev/null
}

# velt_demo_zip ZIP FOLDER_HOLDING_THE_BUNDLE BUNDLE_NAME
velt_demo_zip() {
    rm -f "$1"
    (cd "$2" && zip -qry -X "$1" "$3")
}

velt_demo_prepare() {
    velt_configure
    velt_build --target velt-publish

    mkdir -p "$DEMO/keys"
    if [ ! -s "$DEMO/keys/public-key.txt" ]; then
        rm -f "$DEMO/keys/catalog.key"
        if ! velt_demo_publish keygen --out "$DEMO/keys/catalog.key" > "$DEMO/keys/public-key.txt" 2> "$DEMO/keys/keygen.txt"; then
            cat "$DEMO/keys/keygen.txt" >&2
            rm -f "$DEMO/keys/public-key.txt"
            return 1
        fi
    fi
    local key
    key="$(tr -d '[:space:]' < "$DEMO/keys/public-key.txt")"

    # The port is built into the demo hubs, so it stays while it is free; a taken one is
    # swapped for a free one, which costs two relinks.
    local port=""
    [ -f "$DEMO/port" ] && port="$(cat "$DEMO/port")"
    if [ -z "$port" ] || ! velt_demo_port_is_free "$port"; then
        port="$(velt_demo_free_port)"
        echo "$port" > "$DEMO/port"
    fi

    if [ "$(velt_demo_cache_value VELT_DEMO_UPDATE_HOST)" != "127.0.0.1:$port" ] \
        || [ "$(velt_demo_cache_value VELT_DEMO_PUBLIC_KEY)" != "$key" ]; then
        velt_configure "-DVELT_DEMO_UPDATE_HOST=127.0.0.1:$port" "-DVELT_DEMO_PUBLIC_KEY=$key"
    fi
    velt_build --target demo

    velt_demo_make_bundles
    velt_demo_make_site "$port"
}

velt_demo_make_bundles() {
    local bundles="$DEMO/bundles" site="$DEMO/site/downloads"
    local hub="$DEMO_PROGRAMS/hub-$DEMO_HUB_VERSION/TORVALE Hub"
    local next="$DEMO_PROGRAMS/hub-$DEMO_NEXT_HUB_VERSION/TORVALE Hub"
    local torvale="$DEMO_PROGRAMS/TORVALE"
    mkdir -p "$bundles" "$site"

    # Made again only when a program or this script is newer than what was made from it.
    local stamp="$bundles/.made"
    if [ -f "$stamp" ] && [ ! "$hub" -nt "$stamp" ] && [ ! "$next" -nt "$stamp" ] \
        && [ ! "$torvale" -nt "$stamp" ] && [ ! "$TOP/tools/demo/demo.sh" -nt "$stamp" ] \
        && [ ! "$BUILD/standins/codesign" -nt "$stamp" ]; then
        return 0
    fi
    echo "Making the demo's signed bundles and zips in $bundles ..."

    local v
    for v in "$DEMO_OLD_TORVALE" "$DEMO_NEW_TORVALE"; do
        velt_demo_bundle "$bundles/torvale-$v/TORVALE.app" TORVALE "$torvale" "$v" com.torvale.app APPL
    done
    velt_demo_bundle "$bundles/hub-$DEMO_HUB_VERSION/TORVALE Hub.app" "TORVALE Hub" "$hub" \
        "$DEMO_HUB_VERSION" com.torvale.hub APPL
    velt_demo_bundle "$bundles/hub-$DEMO_NEXT_HUB_VERSION/TORVALE Hub.app" "TORVALE Hub" "$next" \
        "$DEMO_NEXT_HUB_VERSION" com.torvale.hub APPL
    for v in "$DEMO_OLD_PLUGINS" "$DEMO_NEW_PLUGINS"; do
        velt_demo_bundle "$bundles/plugins-$v/VELT Demo Verb.vst3" "VELT Demo Verb" "" "$v" com.torvale.demo.verb BNDL
        velt_demo_bundle "$bundles/plugins-$v/VELT Demo Echo.component" "VELT Demo Echo" "" "$v" com.torvale.demo.echo BNDL
    done

    # What the hub of the demo's user downloaded for TORVALE's last update, still in its cache.
    velt_demo_zip "$bundles/TORVALE-$DEMO_OLD_TORVALE.zip" "$bundles/torvale-$DEMO_OLD_TORVALE" TORVALE.app
    velt_demo_zip "$site/TORVALE-$DEMO_NEW_TORVALE.zip" "$bundles/torvale-$DEMO_NEW_TORVALE" TORVALE.app
    # The installer package stand-in is a zip holding the one application it installs.
    velt_demo_zip "$site/TORVALE-$DEMO_NEW_TORVALE.pkg" "$bundles/torvale-$DEMO_NEW_TORVALE" TORVALE.app
    velt_demo_zip "$site/TORVALE-Hub-$DEMO_NEXT_HUB_VERSION.zip" "$bundles/hub-$DEMO_NEXT_HUB_VERSION" "TORVALE Hub.app"
    velt_demo_zip "$site/VELT-Demo-Verb-$DEMO_NEW_PLUGINS.vst3.zip" "$bundles/plugins-$DEMO_NEW_PLUGINS" "VELT Demo Verb.vst3"
    velt_demo_zip "$site/VELT-Demo-Echo-$DEMO_NEW_PLUGINS.au.zip" "$bundles/plugins-$DEMO_NEW_PLUGINS" "VELT Demo Echo.component"
    touch "$stamp"
}

# Describes the zips and the index of each zip's chunks with velt-publish, writes the inner
# catalog and signs it.
velt_demo_make_site() {
    local port="$1" site="$DEMO/site"
    local names=("TORVALE-$DEMO_NEW_TORVALE.zip" "TORVALE-$DEMO_NEW_TORVALE.pkg" "TORVALE-Hub-$DEMO_NEXT_HUB_VERSION.zip"
        "VELT-Demo-Verb-$DEMO_NEW_PLUGINS.vst3.zip" "VELT-Demo-Echo-$DEMO_NEW_PLUGINS.au.zip")
    local name
    mkdir -p "$site/torvale"
    (
        cd "$site/downloads"
        for name in "${names[@]}"; do
            velt_demo_publish chunks "$name" > "$name.chunks" || return 1
        done
        velt_demo_publish describe "${names[@]}" > "$site/described.json" || return 1
        velt_demo_publish describe "${names[@]/%/.chunks}" > "$site/indexes.json"
    ) || return 1

    python3 - "$site/described.json" "$site/indexes.json" "https://127.0.0.1:$port/downloads/" "${names[@]}" \
        > "$DEMO/catalog-inner.json" <<EOF
import json, sys
described, indexes, base, names = json.load(open(sys.argv[1])), json.load(open(sys.argv[2])), sys.argv[3], sys.argv[4:]
types = ["app", "pkg", "app", "vst3", "au"]
files = []
for entry, index, name, kind in zip(described, indexes, names, types):
    index.pop("type", None)
    index.update({"url": base + name + ".chunks"})
    entry.update({"type": kind, "url": base + name, "chunks": index})
    files.append(entry)
catalog = {
    "format": 1,
    "published": "demo",
    "items": [
        {"id": "torvale", "kind": "app", "name": "TORVALE", "version": "$DEMO_NEW_TORVALE", "bundleName": "TORVALE",
         "notes": "- Release notes that travel inside the signed catalog\n"
                  "- Opens in half the time\n"
                  "- Fixed: a crash when closing with unsaved changes",
         "files": files[0:2]},
        {"id": "torvale-hub", "kind": "app", "name": "TORVALE Hub", "version": "$DEMO_NEXT_HUB_VERSION",
         "bundleName": "TORVALE Hub", "notes": "The hub replaces itself when you quit it.", "files": files[2:3]},
        {"id": "velt-demo-verb", "kind": "plugin", "name": "VELT Demo Verb", "version": "$DEMO_NEW_PLUGINS",
         "bundleName": "VELT Demo Verb", "files": files[3:4]},
        {"id": "velt-demo-echo", "kind": "plugin", "name": "VELT Demo Echo", "version": "$DEMO_NEW_PLUGINS",
         "bundleName": "VELT Demo Echo", "files": files[4:5]},
    ],
}
print(json.dumps(catalog, indent=2))
EOF

    # Signed as a maker re-signs on a schedule: valid for a week, numbered by the clock.
    velt_demo_publish sign --key "$DEMO/keys/catalog.key" --expires 7d --sequence now \
        "$DEMO/catalog-inner.json" > "$site/torvale/catalog.json"
    velt_demo_publish inspect --public-key-file "$DEMO/keys/public-key.txt" "$site/torvale/catalog.json" >/dev/null
    rm -f "$site/described.json" "$site/indexes.json"
}

velt_demo_reset_home() {
    local home="$1" bundles="$DEMO/bundles"
    local root="$home/$DEMO_SHARED_ROOT_NAME"
    rm -rf "$home"
    local plugins="$home/Library/Audio/Plug-Ins"
    mkdir -p "$root/Applications" "$root/Library" "$plugins/VST3" "$plugins/Components"
    cp -a "$bundles/hub-$DEMO_HUB_VERSION/TORVALE Hub.app" "$root/Applications/"
    cp -a "$bundles/torvale-$DEMO_OLD_TORVALE/TORVALE.app" "$root/Applications/"
    cp -a "$bundles/plugins-$DEMO_OLD_PLUGINS/VELT Demo Verb.vst3" "$plugins/VST3/"
    cp -a "$bundles/plugins-$DEMO_OLD_PLUGINS/VELT Demo Echo.component" "$plugins/Components/"
    local cache="$home/Library/Caches/TORVALE/Updates/torvale-$DEMO_OLD_TORVALE"
    mkdir -p "$cache"
    cp "$bundles/TORVALE-$DEMO_OLD_TORVALE.zip" "$cache/"
}
