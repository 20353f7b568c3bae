# Build settings: every outside origin and key the shipped app uses is fixed here, at
# configure time, and baked into a generated header. Nothing at run time changes them.
set(TESSEL_PRODUCT_NAME "TESSEL" CACHE STRING "Product name")
# The version the app reports and compares with the update manifest: the project's own unless a
# release build gives another (scripts/release makes two versions in one build tree this way).
set(TESSEL_VERSION_OVERRIDE "" CACHE STRING "Version to build instead of the project's")
if(TESSEL_VERSION_OVERRIDE)
  set(TESSEL_VERSION "${TESSEL_VERSION_OVERRIDE}")
else()
  set(TESSEL_VERSION "${PROJECT_VERSION}")
endif()
set(TESSEL_RELEASE_DATE "" CACHE STRING "Release date in the AppStream metadata (YYYY-MM-DD; empty: the configure day)")
set(TESSEL_BUNDLE_ID "com.marrowkit.ferrovandesktop" CACHE STRING "Application / bundle identifier")
set(TESSEL_SERVICE_ORIGIN "https://tessel.invalid" CACHE STRING "Service origin (scheme://host[:port], no path)")
set(TESSEL_WORKER_ORIGIN "wss://worker.tessel.invalid" CACHE STRING "Worker origin (wss:// or ws:// form)")
set(TESSEL_GOOGLE_CLIENT_ID "" CACHE STRING "Google OAuth client identifier")
set(TESSEL_GOOGLE_AUTH_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING "Google OAuth authorization endpoint")
set(TESSEL_UPDATE_MANIFEST_URL "https://tessel.invalid/updates/latest.json" CACHE STRING "Update manifest URL")
set(TESSEL_UPDATE_PUBKEY "" CACHE STRING "Minisign public key of updates (base64, as in a .pub file)")
set(TESSEL_LINK_DOMAINS "google.com;github.com;slack.com;notion.so;airtable.com;microsoft.com;salesforce.com;atlassian.com" CACHE STRING "Registrable domains external links may open besides the service's own, which follows the service origin (semicolon list)")
# The credential envelope's domain labels: constants of the deployment that the organisation's
# launcher uses too (offer signature, credential sealing, safety number).
set(TESSEL_ENVELOPE_OFFER_LABEL "tessel-connector-offer-v1" CACHE STRING "Domain label of connector delivery offers")
set(TESSEL_ENVELOPE_CREDENTIAL_LABEL "tessel-connector-credential-v1" CACHE STRING "Domain label of sealed connector credentials")
set(TESSEL_ENVELOPE_SAFETY_LABEL "tessel-launcher-safety-v1" CACHE STRING "Domain label of launcher safety numbers")
set(TESSEL_EXTRA_CONNECT_SRC "" CACHE STRING "Extra connect-src sources (loopback origins of a demo build)")
option(TESSEL_DEVTOOLS "Allow the web inspector" OFF)
option(TESSEL_WEB_SANDBOX "Run web processes in the WebKit sandbox" OFF)
# Test and demo builds only: TESSEL_SERVICE_PORT / TESSEL_WORKER_PORT in the environment move the
# loopback service and worker to other ports (tests that start the demo service on free ports).
# A shipped build leaves it off, and nothing at run time changes its origins.
option(TESSEL_PORT_OVERRIDE "Let TESSEL_SERVICE_PORT/TESSEL_WORKER_PORT move loopback origins (test and demo builds)" OFF)

# One string per list for the generated header.
string(REPLACE ";" "," TESSEL_LINK_DOMAINS_CSV "${TESSEL_LINK_DOMAINS}")
string(REPLACE ";" " " TESSEL_EXTRA_CONNECT_SRC_SP "${TESSEL_EXTRA_CONNECT_SRC}")
if(TESSEL_DEVTOOLS)
  set(TESSEL_DEVTOOLS_BOOL true)
else()
  set(TESSEL_DEVTOOLS_BOOL false)
endif()
if(TESSEL_WEB_SANDBOX)
  set(TESSEL_WEB_SANDBOX_BOOL true)
else()
  set(TESSEL_WEB_SANDBOX_BOOL false)
endif()
if(TESSEL_PORT_OVERRIDE)
  set(TESSEL_PORT_OVERRIDE_BOOL true)
else()
  set(TESSEL_PORT_OVERRIDE_BOOL false)
endif()
