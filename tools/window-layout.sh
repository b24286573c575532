# The main window's controls on the root window, read from the one place that names them: the
# end-to-end session's rectangles (tests/e2e/kestrel_session.h). Source it; `middle kSaveTo` prints the
# middle of a control as "x y". No window manager runs in the benchmarks, so the window stays where
# kestrel puts it.
layout_header=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/e2e/kestrel_session.h

rect() {
  sed -n "s/^constexpr Rect $1{\([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)}.*/\1 \2 \3 \4/p" "$layout_header"
}

middle() {
  local wx wy ww wh x y w h
  read -r wx wy ww wh <<<"$(rect kMainWindow)"
  read -r x y w h <<<"$(rect "$1")"
  if [ -z "$wx" ] || [ -z "$x" ]; then
    echo "window-layout: no rectangle $1 in $layout_header" >&2
    return 1
  fi
  echo "$((wx + x + w / 2)) $((wy + y + h / 2))"
}
