#!/usr/bin/env bash
# One connector activation in the real app: under a virtual display, a private session bus with
# an unlocked gnome-keyring and the demo service (with its simulated launcher) on the ports the
# free ports the test build is moved to. The demo user signs in by keyboard, switches to the chart,
# opens the palette from its button and completes the delegated activation in its inbox: the
# set-up chat asks for the user id and the key (typed into a masked input), the launcher's
# safety number is confirmed on first use, the payload sealed in the web view goes through the
# real bridge to the service, the launcher opens it and the connection test passes. Screenshots
# go to $TESSEL_SHOTS when set.
set -euo pipefail
cd "$(dirname "$0")/../.."

source tests/system/common.bash

if "$cli" invoke get_worker_token '{}' | grep -q 'Command get_worker_token not found'; then
  skip "connectors app" "the account commands are not in this build"
fi
start_demo_service "connectors app"
start_display

start_app_signed_in

# requests PATH: how many calls of the endpoint the service answered.
requests() { admin_json "/requests?path=$1" 'a.requests.filter(r=>r.status).length'; }
catalog_loaded() { [ "$(requests /api/connector-catalog)" -ge 1 ]; }

# The chart: the corner's toggle opens the design view, then the grid toggle beside it the chart;
# the palette's button appears with the catalog.
# (the labelled switches: "부서 구조도" centred at x 975 in the chat view, "캔버스" at 885 beside it
# in the design view)
xdotool mousemove --window "$win" 975 30 click 1
sleep 1
xdotool mousemove --window "$win" 885 30 click 1
wait_for 20 catalog_loaded || fail "the chart did not load the connector catalog"
sleep 1
shot chart
# The button sits in the chart's bottom right corner.
xdotool mousemove --window "$win" 1002 682 click 1
inbox_loaded() { [ "$(requests /api/connector/activation/requests)" -ge 1 ]; }
wait_for 20 inbox_loaded || fail "the palette did not open (see $shots/chart.png)"
sleep 1
shot palette
# The palette's first row is the delegated request (이카운트 ERP, from Mina Park).
xdotool mousemove --window "$win" 830 158 click 1
wait_for 20 bash -c "[ \"\$(curl -fsS '$admin/requests?path=/api/connector/setup-chat' | grep -o '\"status\":200' | wc -l)\" -ge 1 ]" \
  || { shot dialog; fail "the set-up chat did not ask (see $shots/dialog.png)"; }
sleep 2
xdotool type --delay 40 'ECUSER'
xdotool key Return
wait_for 20 bash -c "[ \"\$(curl -fsS '$admin/requests?path=/api/connector/setup-chat' | grep -o '\"status\":200' | wc -l)\" -ge 2 ]" \
  || { shot dialog; fail "the set-up chat did not ask for the key (see $shots/dialog.png)"; }
sleep 2
shot asked
xdotool type --delay 40 'ec-app-key-4411'
xdotool key Return
offered() { [ "$(requests /api/connector/credential/session)" -ge 1 ]; }
wait_for 20 offered || { shot dialog; fail "no secure session was opened (see $shots/dialog.png)"; }
sleep 1
shot safety
# First use: tick the box (focused), then Tab past Cancel to "확인하고 계속".
xdotool key --delay 250 space Tab Tab Return
delivered() { [ "$(admin_json /launcher/deliveries 'a.deliveries.filter(d=>d.connectorKey==="ecount").length')" -ge 1 ]; }
wait_for 20 delivered || { shot dialog; fail "nothing reached the launcher (see $shots/dialog.png)"; }
# The company choice: Tab past Cancel to "선택 적용" runs the finalising delivery (no company chosen).
introspected() { [ "$(requests /api/connector/introspect)" -ge 1 ]; }
wait_for 20 introspected || fail "no introspection after the first delivery"
sleep 1
shot choose
xdotool key --delay 250 Tab Tab Return
final() { [ "$(requests /api/connector/credential/deliver)" -ge 2 ]; }
wait_for 20 final || { shot dialog; fail "no finalising delivery (see $shots/dialog.png)"; }
sleep 1
shot result
fields=$(admin_json /launcher/deliveries 'a.deliveries.find(d=>d.connectorKey==="ecount").fieldNames.join(",")')
# No company was chosen, so the finalising payload holds the two typed values.
[ "$fields" = "api_cert_key,user_id" ] || fail "the launcher received fields $fields"
done_request=$(admin_json /state/workspaces/ws_acme 'a.activationRequests.some(r=>r.requestId==="ar_ecount" && !r.completedAt)')
[ "$done_request" = "false" ] || fail "the delegated request is still open"
# The secret travelled only sealed: the service's request log never holds it.
if curl -fsS "$admin/requests" | grep -q 'ec-app-key-4411'; then fail "the key reached the service in the clear"; fi
kill -TERM "$app_pid"
echo "connectors app: ok"
