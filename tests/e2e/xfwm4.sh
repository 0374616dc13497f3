# shellcheck shell=bash
# A second X screen managed by xfwm4 that refuses focus stealing; source this file (after lib.sh),
# inside session.sh (xfwm4 reads its settings through xfconfd, started by the session bus).
#   xfwm4_start LOGDIR  starts Xvfb and xfwm4 and sets XFWM4_DISPLAY (":N"); fails when either
#                       does not come up.
#   xfwm4_stop          stops both, by process id, xfwm4 first.

xfwm4_xvfb_pid=
xfwm4_pid=
XFWM4_DISPLAY=

_xfwm4_managing() { DISPLAY=$XFWM4_DISPLAY timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

xfwm4_start() {
    local logs=$1 fifo i
    mkdir -p "$logs"
    # Only what matters here; xfconfd keeps every other setting at xfwm4's default.
    local channel="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
    mkdir -p "$channel"
    cat >"$channel/xfwm4.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="prevent_focus_stealing" type="bool" value="true"/>
    <property name="focus_new" type="bool" value="true"/>
    <property name="use_compositing" type="bool" value="false"/>
    <property name="workspace_count" type="int" value="4"/>
  </property>
</channel>
XML
    fifo="$logs/display"
    : >"$fifo"
    setsid Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$fifo" </dev/null \
        >"$logs/xvfb-xfwm4.log" 2>&1 &
    xfwm4_xvfb_pid=$!
    for ((i = 0; i < 200; i++)); do
        [[ -s "$fifo" ]] && break
        sleep 0.05
    done
    XFWM4_DISPLAY=":$(tr -d '[:space:]' <"$fifo")"
    if [[ "$XFWM4_DISPLAY" == ":" ]]; then
        echo "xfwm4_start: Xvfb did not report its display" >&2
        xfwm4_stop
        return 1
    fi
    DISPLAY=$XFWM4_DISPLAY setsid xfwm4 --compositor=off --sm-client-disable </dev/null >"$logs/xfwm4.log" 2>&1 &
    xfwm4_pid=$!
    if ! wait_until 20 _xfwm4_managing; then
        echo "xfwm4_start: xfwm4 does not manage the screen; its log:" >&2
        tail -n 20 "$logs/xfwm4.log" >&2
        xfwm4_stop
        return 1
    fi
    DISPLAY=$XFWM4_DISPLAY setxkbmap it 2>/dev/null
    return 0
}

_xfwm4_group_alive() { ps -A -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { f = 1 } END { exit !f }'; }

_xfwm4_stop_group() {
    [[ -n "$1" ]] || return 0
    kill -TERM -- "-$1" 2>/dev/null
    wait_until 5 not _xfwm4_group_alive "$1" || kill -KILL -- "-$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

xfwm4_stop() {
    _xfwm4_stop_group "$xfwm4_pid"
    xfwm4_pid=
    _xfwm4_stop_group "$xfwm4_xvfb_pid"
    xfwm4_xvfb_pid=
}
