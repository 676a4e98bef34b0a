# Sourced by the scripts that make pictures of documents (the demo, the screenshots),
# after scripts/wine-session.sh; `bin` names the folder of the built programs.

# The Japanese font as its Debian package installs it, for titles and labels.
twinleaf_picture_font() {
  dpkg-query -L fonts-ipafont-gothic | grep -m1 '/ipag\.ttf$'
}

# twinleaf_before_after_sheet SOURCE OUTPUT WORK SHEET LABEL DPI SOURCE_TITLE OUTPUT_TITLE:
# renders every page of the documents SOURCE and OUTPUT (Linux paths) at DPI into WORK
# and makes SHEET of them, a row a document, each row titled and each page labelled with
# LABEL, where %d stands for the page's number.
twinleaf_before_after_sheet() {
  local source=$1 output=$2 work=$3 sheet=$4 label=$5 dpi=$6 font row
  font=$(twinleaf_picture_font)
  mkdir -p "$work/source" "$work/output"
  _twinleaf_sheet_row "$source" "$work/source" "$label" "$dpi" "$7" "$font"
  _twinleaf_sheet_row "$output" "$work/output" "$label" "$dpi" "$8" "$font"
  convert "$work/source.png" "$work/output.png" -background '#d0d0d0' -gravity west \
    -append -define png:exclude-chunk=date,time "$sheet"
}

_twinleaf_sheet_row() {
  local document=$1 folder=$2 label=$3 dpi=$4 title=$5 font=$6 labelled=() page n
  twinleaf_logged wine "$bin/xdwdoc.exe" render "$(winpath "$document")" all \
    "$(winpath "$folder")" --dpi "$dpi"
  for page in "$folder"/page-*.png; do
    n=$(basename "$page" .png)
    # shellcheck disable=SC2059
    labelled+=(-label "$(printf "$label" "$((10#${n#page-}))")" "$page")
  done
  montage -font "$font" -pointsize 12 -title "$title" "${labelled[@]}" -tile x1 -geometry +6+4 \
    -background '#d0d0d0' "$folder.png"
}
