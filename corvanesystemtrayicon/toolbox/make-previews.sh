#!/bin/bash
# Draws the six tool previews of the tool box page (res/1.gif to res/6.gif) with ImageMagick.
# Run it again after changing a picture; the build copies res/ into the program folder.
set -euo pipefail
cd "$(dirname "$0")/res"
W=290 H=198 BG='#F4F6F8' GRID='#E1E6EB' BLUE='#3E8EF7'
frames=()
cleanup() { rm -f frame_*.png; }
trap cleanup EXIT

viewport() { # the 3ds Max viewport every preview is drawn in
  convert -size ${W}x${H} xc:"$BG" -stroke "$GRID" \
    -draw "line 0,66 $W,66" -draw "line 0,132 $W,132" -draw "line 96,0 96,$H" -draw "line 193,0 193,$H" \
    -stroke none -fill "$BLUE" -draw "rectangle 0,0 $W,6" "$1"
}
animate() { convert -delay 22 -loop 0 frame_*.png -layers Optimize "$1"; cleanup; }

# 1: the colour pass, then the AO pass, sweeping over the scene
for i in 0 1 2 3 4 5 6 7; do
  x=$((20 + i * 32)); f=frame_$i.png; viewport $f
  convert $f -fill '#E8A04A' -draw "rectangle 40,60 140,160" -fill '#5BA86B' -draw "circle 205,110 205,60" \
    -region "$((x))x$((H - 6))+0+6" -colorspace Gray -region 0x0+0+0 -fill "$BLUE" -draw "rectangle $x,6 $((x + 3)),$H" $f
done; animate 1.gif

# 2: a material turning from one renderer's into the other's
for i in 0 1 2 3 4 5 6 7; do
  f=frame_$i.png; viewport $f; r=$((232 - i * 24)); g=$((140 + i * 2)); b=$((60 + i * 24))
  convert $f -fill "rgb($r,$g,$b)" -draw "circle 145,105 145,45" -fill '#FFFFFF80' -draw "circle 125,85 125,72" $f
done; animate 2.gif

# 3: a stack of modifiers collapsing into one
for i in 0 1 2 3 4 5 6 7; do
  f=frame_$i.png; viewport $f; gap=$((28 - i * 4)); [ $gap -lt 0 ] && gap=0
  args=(); for k in 0 1 2 3; do y=$((40 + k * gap)); args+=(-draw "rectangle 80,$y 210,$((y + 22))"); done
  convert $f -fill '#8FA8C8' -stroke '#FFFFFF' "${args[@]}" $f
done; animate 3.gif

# 4: a model copied from one scene into another
for i in 0 1 2 3 4 5 6 7; do
  f=frame_$i.png; viewport $f; x=$((40 + i * 22))
  convert $f -fill none -stroke '#B8C2CC' -draw "rectangle 20,30 130,170" -draw "rectangle 160,30 270,170" \
    -stroke none -fill '#7A8CA3' -draw "rectangle 40,80 90,130" -fill "$BLUE" -draw "rectangle $x,80 $((x + 50)),130" $f
done; animate 4.gif

# 5: one frame buffer under a row of looks
for i in 0 1 2 3 4 5 6 7; do
  f=frame_$i.png; viewport $f; hue=$((60 + i * 10))
  convert $f \( -size 250x140 gradient:'#2B4C7E-#F2C46D' -modulate 100,110,$hue \) -geometry +20+30 -composite $f
done; animate 5.gif

# 6: the same scene as its tone curve changes
for i in 0 1 2 3 4 5 6 7; do
  f=frame_$i.png; viewport $f; c=$((150 - i * 12))
  convert $f -fill none -stroke '#2A2E33' -strokewidth 2 -draw "bezier 30,170 $((c)),$((c)) 260,30" \
    -stroke '#B8C2CC' -strokewidth 1 -draw "line 30,170 260,30" $f
done; animate 6.gif
