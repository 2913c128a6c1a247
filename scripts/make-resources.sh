#!/usr/bin/env bash
# Renders the panel's pictures into res/ with ImageMagick. The main window
# paints the service names, versions and lights over bg.png, so the places
# left free here follow the window's layout: names at (45,160) and (45,225),
# lights at (290,155) and (290,220), the start/stop button at (348,103)
# (171 x 82), the text buttons and the site list in the column at x 354..507.
#
# Usage: scripts/make-resources.sh [output folder]   (default: res/ of the tree)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../res}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

FONT_BOLD=DejaVu-Sans-Bold
FONT=DejaVu-Sans
BLUE_DARK='#0a3d6b'
BLUE='#0081c6'
BLUE_LIGHT='#39a7e0'

# Strips dates and other chunks that change between runs, so that running the
# script twice gives the same bytes.
png() { convert "$1" -depth 8 -strip -define png:exclude-chunks=date,time "$2"; }

# --- background ------------------------------------------------------------
W=541; H=337
convert -size ${W}x${H} gradient:'#f7f9fc-#e3e9f1' "$work/bg0.png"

# Header band with a soft bottom shadow.
convert -size ${W}x92 gradient:"$BLUE_LIGHT-$BLUE_DARK" -rotate 0 \
    \( -size ${W}x92 gradient:'#ffffff20-#00000000' \) -compose over -composite "$work/head.png"
convert -size ${W}x10 gradient:'#0a3d6b55-#0a3d6b00' "$work/headshadow.png"

# Decoration at the header's right end: soft rings.
convert -size 160x92 xc:none -fill none -stroke '#ffffff22' -strokewidth 14 -draw 'circle 130,20 130,95' \
    -stroke '#ffffff14' -strokewidth 8 -draw 'circle 150,110 150,160' "$work/rings.png"

# Logo: a drop in a ring.
convert -size 64x64 xc:none -fill '#ffffff30' -draw 'circle 32,32 32,2' \
    -fill white -draw 'path "M 32,10 C 40,22 48,30 48,40 A 16,16 0 0 1 16,40 C 16,30 24,22 32,10 Z"' \
    -fill "$BLUE" -draw 'path "M 25,40 A 7,7 0 0 0 32,47"' \
    -resize 56x56 "$work/logo.png"
convert "$work/logo.png" -fill none -stroke "$BLUE" -strokewidth 3 -draw 'path "M 22,36 A 8,8 0 0 0 30,44"' "$work/logo.png"

# A card: rounded white panel with a soft shadow.
card() { # name width height
    local n=$1 w=$2 h=$3
    convert -size $((w + 16))x$((h + 16)) xc:none -fill '#1b3a5a' \
        -draw "roundrectangle 8,10 $((w + 7)),$((h + 9)) 10,10" -channel A -evaluate multiply 0.25 +channel \
        -blur 0x4 "$work/$n-shadow.png"
    convert -size ${w}x${h} xc:black -fill white -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) 9,9" \
        "$work/$n-mask.png"
    convert -size ${w}x${h} gradient:'#ffffff-#f1f5f9' "$work/$n-mask.png" -alpha off \
        -compose copy_opacity -composite \
        -fill none -stroke '#d3dce6' -strokewidth 1 \
        -draw "roundrectangle 0.5,0.5 $((w - 1)).5,$((h - 1)).5 9,9" "$work/$n-card.png"
}
card svc 306 62
card side 182 204

# Recessed socket under each status light (lights are 34 x 34).
convert -size 44x44 xc:none -fill '#c9d4e0' -draw 'circle 22,22 22,3' \
    -fill '#eef2f6' -draw 'circle 22,23 22,6' "$work/socket.png"

# Accent bar on the left of each service card.
convert -size 5x42 xc:none -fill "$BLUE" -draw 'roundrectangle 0,0 4,41 2,2' "$work/accent.png"

convert "$work/bg0.png" \
    "$work/head.png" -geometry +0+0 -composite \
    "$work/headshadow.png" -geometry +0+92 -composite \
    "$work/logo.png" -geometry +22+18 -composite \
    -font "$FONT_BOLD" -pointsize 26 -fill white -annotate +90+50 'Velora' \
    -font "$FONT" -pointsize 13 -fill '#d8ecfa' -annotate +92+72 'Drupal Control Panel' \
    "$work/rings.png" -geometry +381+0 -composite \
    -font "$FONT_BOLD" -pointsize 10 -fill '#6b7f94' -annotate +30+129 'SERVICES' \
    -fill '#c6d2df' -draw 'line 92,125 330,125' \
    "$work/side-shadow.png" -geometry +332+98 -composite \
    "$work/side-card.png" -geometry +340+100 -composite \
    "$work/svc-shadow.png" -geometry +22+137 -composite \
    "$work/svc-card.png" -geometry +30+139 -composite \
    "$work/svc-shadow.png" -geometry +22+202 -composite \
    "$work/svc-card.png" -geometry +30+204 -composite \
    "$work/accent.png" -geometry +34+149 -composite \
    "$work/accent.png" -geometry +34+214 -composite \
    "$work/socket.png" -geometry +285+150 -composite \
    "$work/socket.png" -geometry +285+215 -composite \
    -fill '#d4dde8' -draw 'line 0,306 540,306' \
    -fill '#fbfcfe' -draw 'line 0,307 540,307' \
    -alpha off "$work/bg.png"
png "$work/bg.png" "PNG24:$out/bg.png"

# --- start and stop buttons ------------------------------------------------
# No alpha: each picture carries the piece of background it covers, so the
# rectangular button window blends into the panel.
convert "$work/bg.png" -crop 171x82+348+103 +repage "$work/btnbase.png"

BW=151; BH=60
convert -size ${BW}x${BH} xc:black -fill white -draw "roundrectangle 0,0 $((BW - 1)),$((BH - 1)) 16,16" \
    "$work/btnmask.png"
# Gloss over the top half, cut to the button's outline.
convert -size ${BW}x$((BH / 2)) gradient:'#ffffff66-#ffffff08' -background none -extent ${BW}x${BH} "$work/gloss.png"
convert "$work/gloss.png" \( "$work/btnmask.png" -alpha off \) -compose multiply -channel A -composite \
    +channel "$work/gloss.png"

ICON_PLAY="path 'M 35,20 L 50,30 L 35,40 Z'"
ICON_STOP="roundrectangle 32,22 47,37 3,3"

button() { # output top bottom border ink icon label dy shadow-alpha
    local outp=$1 top=$2 bottom=$3 border=$4 ink=$5 icon=$6 label=$7 dy=$8 sh=$9
    convert -size $((BW + 20))x$((BH + 22)) xc:none -fill '#0b2a4a' \
        -draw "roundrectangle 10,$((13 + dy)) $((BW + 9)),$((BH + 10 + dy)) 16,16" \
        -channel A -evaluate multiply "$sh" +channel -blur 0x4 "$work/btnshadow.png"
    convert -size ${BW}x${BH} gradient:"$top-$bottom" \( "$work/btnmask.png" -alpha off \) \
        -compose copy_opacity -composite "$work/btnfill.png"
    convert "$work/btnfill.png" "$work/gloss.png" -compose over -composite \
        -fill none -stroke "$border" -strokewidth 1.2 \
        -draw "roundrectangle 0.6,0.6 $((BW - 1)).4,$((BH - 1)).4 16,16" \
        -stroke "$ink" -strokewidth 2 -draw "circle 40,30 40,14" \
        -stroke none -fill "$ink" -draw "$icon" \
        -font "$FONT_BOLD" -pointsize 21 -fill '#00000038' -annotate +67+39 "$label" \
        -fill "$ink" -annotate +66+38 "$label" "$work/btnface.png"
    convert "$work/btnbase.png" "$work/btnshadow.png" -geometry +0+0 -composite \
        "$work/btnface.png" -geometry +10+$((9 + dy)) -composite -alpha off "$work/btn.png"
    png "$work/btn.png" "PNG24:$out/$outp"
}

# 1 normal, 2 pressed (sunk by two pixels, shadow almost gone), 3 hover (lighter), 4 disabled.
button btn_start1.png '#4cc474' '#23884a' '#1b6e3b' white "$ICON_PLAY" Start 0 0.45
button btn_start2.png '#2f9c57' '#1d7a41' '#155c30' '#e6f5ea' "$ICON_PLAY" Start 2 0.2
button btn_start3.png '#66d88b' '#2c9a56' '#1f7a42' white "$ICON_PLAY" Start 0 0.55
button btn_start4.png '#d9dfe6' '#bcc5cf' '#a9b3be' '#8a96a3' "$ICON_PLAY" Start 0 0.18
button btn_stop1.png '#f0705f' '#c0392b' '#9b2d22' white "$ICON_STOP" Stop 0 0.45
button btn_stop2.png '#c94a3b' '#a52f23' '#85251b' '#fbe9e6' "$ICON_STOP" Stop 2 0.2
button btn_stop3.png '#ff8a78' '#d24534' '#a93427' white "$ICON_STOP" Stop 0 0.55
button btn_stop4.png '#d9dfe6' '#bcc5cf' '#a9b3be' '#8a96a3' "$ICON_STOP" Stop 0 0.18

# --- status lights ---------------------------------------------------------
# 34 x 34 with alpha: a glass bead in a metal rim. ind1 off, ind2 changing, ind3 on.
light() { # output centre edge glow-alpha
    local outp=$1 centre=$2 edge=$3 glow=$4
    convert -size 34x34 xc:none -fill "$edge" -draw 'circle 17,17 17,3' \
        -channel A -evaluate multiply "$glow" +channel -blur 0x2.5 "$work/glow.png"
    convert -size 34x34 xc:none -fill '#7b8794' -draw 'circle 17,17 17,4' \
        -fill '#eef2f6' -draw 'circle 17,17.5 17,5.5' "$work/rim.png"
    convert -size 40x40 radial-gradient:"$centre-$edge" -crop 34x34+9+9 +repage "$work/body0.png"
    convert -size 34x34 xc:black -fill white -draw 'circle 17,17 17,6.5' "$work/bodymask.png"
    convert "$work/body0.png" \( "$work/bodymask.png" -alpha off \) -compose copy_opacity -composite \
        "$work/body.png"
    convert -size 34x34 xc:none -fill '#ffffffb0' -draw 'ellipse 17,12.5 7,4.5 0,360' -blur 0x0.8 \
        "$work/shine.png"
    convert "$work/glow.png" "$work/rim.png" -compose over -composite "$work/body.png" -compose over -composite \
        "$work/shine.png" -compose over -composite "$work/light.png"
    png "$work/light.png" "PNG32:$out/$outp"
}
light ind1.png '#dfe5eb' '#8996a4' 0
light ind2.png '#f2ffe9' '#a8dd8f' 0.45
light ind3.png '#b8ff9c' '#16a336' 0.9

# --- help button -------------------------------------------------------------
# 20 x 20 with alpha; drawn at 4x and reduced for clean edges.
convert -size 80x80 xc:none -fill '#0b2a4a50' -draw 'circle 40,42 40,5' -blur 0x2 "$work/helpshadow.png"
convert -size 80x80 xc:black -fill white -draw 'circle 40,39 40,5' "$work/helpmask.png"
convert -size 110x110 radial-gradient:"$BLUE_LIGHT-$BLUE_DARK" -crop 80x80+22+26 +repage \
    \( "$work/helpmask.png" -alpha off \) -compose copy_opacity -composite "$work/helpball.png"
convert "$work/helpshadow.png" "$work/helpball.png" -compose over -composite \
    -fill none -stroke '#ffffff80' -strokewidth 3 -draw 'circle 40,39 40,8' \
    -stroke none -fill white -font "$FONT_BOLD" -pointsize 50 -gravity center -annotate +0-1 '?' \
    -resize 20x20 "$work/help.png"
png "$work/help.png" "PNG32:$out/help.png"

# --- busy animations -------------------------------------------------------
# Shown in place of the start/stop button while the stack changes state: the
# same pill, with a turning ring of dots. Eight full frames, looping.
animation() { # output top bottom border label
    local outp=$1 top=$2 bottom=$3 border=$4 label=$5 frames=() f i
    convert -size $((BW + 20))x$((BH + 22)) xc:none -fill '#0b2a4a' \
        -draw "roundrectangle 10,13 $((BW + 9)),$((BH + 10)) 16,16" \
        -channel A -evaluate multiply 0.4 +channel -blur 0x4 "$work/anishadow.png"
    convert -size ${BW}x${BH} gradient:"$top-$bottom" \( "$work/btnmask.png" -alpha off \) \
        -compose copy_opacity -composite "$work/gloss.png" -compose over -composite \
        -fill none -stroke "$border" -strokewidth 1.2 \
        -draw "roundrectangle 0.6,0.6 $((BW - 1)).4,$((BH - 1)).4 16,16" \
        -stroke none -font "$FONT_BOLD" -pointsize 14 -fill '#00000038' -annotate +61+36 "$label" \
        -fill white -annotate +60+35 "$label" "$work/aniface.png"
    for f in 0 1 2 3 4 5 6 7; do
        local draw=()
        for i in 0 1 2 3 4 5 6 7; do
            local age=$(( (f - i + 8) % 8 ))
            local alpha; alpha=$(awk -v a=$age 'BEGIN { printf "%.2f", 1 - a * 0.11 }')
            local x y r
            x=$(awk -v i=$i 'BEGIN { printf "%.1f", 38 + 12 * sin(i * 3.14159265 / 4) }')
            y=$(awk -v i=$i 'BEGIN { printf "%.1f", 30 - 12 * cos(i * 3.14159265 / 4) }')
            r=$(awk -v a=$age 'BEGIN { printf "%.1f", 3.2 - a * 0.2 }')
            draw+=(-fill "rgba(255,255,255,$alpha)" -draw "circle $x,$y $x,$(awk -v y=$y -v r=$r 'BEGIN { print y - r }')")
        done
        convert "$work/aniface.png" "${draw[@]}" "$work/spin.png"
        convert "$work/btnbase.png" "$work/anishadow.png" -geometry +0+0 -composite \
            "$work/spin.png" -geometry +10+9 -composite -alpha off "$work/frame$f.png"
        frames+=("$work/frame$f.png")
    done
    convert -delay 10 -loop 0 "${frames[@]}" -dither None -colors 128 "$work/anim.gif"
    cp "$work/anim.gif" "$out/$outp"
}
animation starting.gif '#4db4ea' '#0a6fae' '#075a8e' 'Starting…'
animation stopping.gif '#f5b652' '#d9792b' '#b86220' 'Stopping…'

# --- application icon --------------------------------------------------------
# What the desktop's application menu shows for the panel (installed by
# scripts/install-desktop-entry.sh): the header's drop on a blue tile. Drawn at
# 256 x 256; the 48 x 48 one is reduced from it. Not embedded in the program.
convert -size 256x256 xc:none -fill '#0b2a4a' -draw 'roundrectangle 14,20 241,247 46,46' \
    -channel A -evaluate multiply 0.35 +channel -blur 0x5 "$work/iconshadow.png"
convert -size 228x228 xc:black -fill white -draw 'roundrectangle 0,0 227,227 44,44' "$work/iconmask.png"
convert -size 228x228 gradient:"$BLUE_LIGHT-$BLUE_DARK" "$work/iconmask.png" -alpha off \
    -compose copy_opacity -composite -compose over \
    -fill none -stroke '#ffffff30' -strokewidth 20 -draw 'circle 114,114 114,24' \
    -stroke none -fill white \
    -draw 'path "M 114,30 C 142,72 170,100 170,136 A 56,56 0 0 1 58,136 C 58,100 86,72 114,30 Z"' \
    -fill none -stroke "$BLUE" -strokewidth 9 -draw 'stroke-linecap round path "M 80,136 A 36,36 0 0 0 112,170"' \
    "$work/icontile.png"
convert "$work/iconshadow.png" "$work/icontile.png" -geometry +14+12 -compose over -composite "$work/icon256.png"
png "$work/icon256.png" "PNG32:$out/velora-panel-256.png"
convert "$work/icon256.png" -filter Lanczos -resize 48x48 "$work/icon48.png"
png "$work/icon48.png" "PNG32:$out/velora-panel-48.png"
