#!/usr/bin/env bash
# The real app behind a proxy: under a virtual display, a private session bus with an unlocked
# gnome-keyring and the demo service on free loopback ports (the test build moved there), with a
# forwarding proxy of the test's own on loopback that records every request it carries.
#
# 1. The environment names the proxy (http_proxy with a user name and password, no_proxy
#    empty): after a keyboard sign-in the main frame is drawn, and the proxy carried both the
#    web view's own requests to the service (WebKit's user agent) and the native commands'
#    (libcurl sends none); the password never shows in what the app printed.
# 2. No proxy variables, the desktop's settings name the proxy instead (GNOME's proxy settings,
#    in a GSettings key file): the app restores the session, and again both the web view's and
#    the native commands' requests went through the proxy.
#
# Loopback is not left out by default, neither by libcurl nor by WebKit's resolver (and GNOME's
# default ignore list, which names it, is emptied here), so requests to 127.0.0.1 show whether the
# proxy is used. Screenshots go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tests/system/common.bash
counting_proxy=${TESSEL_COUNTING_PROXY:-$root/build/test/tests/tessel-counting-proxy}

[ -x "$counting_proxy" ] || skip "proxy app" "$counting_proxy is not built"
if "$cli" invoke get_worker_token '{}' | grep -q 'Command get_worker_token not found'; then
  skip "proxy app" "the account commands are not in this build"
fi
start_demo_service "proxy app"
start_display

password=s3cret-of-the-proxy
"$counting_proxy" >"$work/proxy.log" 2>"$work/proxy-err.log" &
pids+=($!)
wait_for 10 test -s "$work/proxy.log" || fail "the proxy did not start: $(cat "$work/proxy-err.log")"
proxy_port=$(sed -n '1s/^{"port":\([0-9]*\)}$/\1/p' "$work/proxy.log")
[ -n "$proxy_port" ] || fail "the proxy did not tell its port: $(head -n1 "$work/proxy.log")"

# carried page|native SINCE: how many requests to the demo service the proxy carried (after its
# first SINCE lines) for the web view (WebKit's user agent) or for native code (no user agent).
carried() {
  node -e '
    const [file, who, since, port] = process.argv.slice(1);
    const service = `127.0.0.1:${port}`;
    const lines = require("fs").readFileSync(file, "utf8").split("\n").slice(1 + Number(since));
    let n = 0;
    for (const text of lines) {
      let r;
      try { r = JSON.parse(text); } catch { continue; }
      const target = String(r.target).replace(/^http:\/\//, "");
      const toService = target === service || target.startsWith(`${service}/`);
      if (toService && /AppleWebKit/.test(r.userAgent) === (who === "page")) n++;
    }
    console.log(n);
  ' "$work/proxy.log" "$1" "$2" "$service_port"
}
carried_both() { [ "$(carried page "$1")" -ge 1 ] && [ "$(carried native "$1")" -ge 1 ]; }
lines_so_far() { wc -l <"$work/proxy.log"; }

# start_app VAR=VALUE...: the app with these variables and no proxy variable of the caller's.
start_app() {
  env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
    -u no_proxy -u NO_PROXY "$@" "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_main_window 60 || fail "no app window"
}
stop_app() {
  quit_process "$app_pid" 10 "the app did not end"
}

# 1. The environment's proxy.
start_app "http_proxy=http://tessel:$password@127.0.0.1:$proxy_port" no_proxy=
wait_for 60 login_shown proxy-login || fail "the login screen is not shown (see $shots/proxy-login.png)"
grep -q "proxies from the environment: http http://127.0.0.1:$proxy_port" "$work/app.log" ||
  fail "the web view was not given the environment's proxy"
xdotool windowfocus --sync "$win" 2>/dev/null || true
sign_in_by_keyboard
wait_for 30 channels 1 || fail "no worker channel after sign-in"
wait_for 20 frame_shown proxy-frame || fail "the main frame is not shown after sign-in (see $shots/proxy-frame.png)"
wait_for 30 carried_both 0 ||
  fail "the proxy did not carry both kinds of requests: page $(carried page 0), native $(carried native 0)"
# libcurl sends the URL's credentials to the proxy.
grep -qF "\"proxyAuthorization\":true,\"target\":\"http://127.0.0.1:$service_port/api/auth/password/login\"" "$work/proxy.log" ||
  fail "the sign-in did not reach the proxy with its credentials"
if grep -q "$password" "$work/app.log"; then fail "the proxy's password is in the app's output"; fi
stop_app

# 2. The desktop's proxy settings (GNOME's, read by GIO), no proxy variable.
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<EOF
[system/proxy]
mode='manual'
ignore-hosts=@as []

[system/proxy/http]
host='127.0.0.1'
port=$proxy_port
EOF
since=$(lines_so_far)
start_app XDG_CURRENT_DESKTOP=GNOME GIO_USE_PROXY_RESOLVER=gnome GSETTINGS_BACKEND=keyfile
wait_for 60 frame_shown proxy-restored || fail "the session was not restored (see $shots/proxy-restored.png)"
wait_for 30 channels 2 || fail "no worker channel after the restore"
wait_for 30 carried_both "$since" ||
  fail "with the desktop's settings the proxy did not carry both kinds of requests: page $(carried page "$since"), native $(carried native "$since")"
stop_app
echo "proxy app: ok"
