# Settings compiled into the program. The "demo" profile points every
# service address at the sample community service on loopback.
set(TOLV_PROFILE "release" CACHE STRING "Settings profile: release or demo")

# A value follows the profile unless it was given with -DTOLV_<NAME>=...; so
# switching the profile of a build folder never keeps the old profile's values.
macro(tolv_setting name value)
  if(NOT DEFINED CACHE{${name}})
    set(${name} "${value}")
  endif()
endmacro()

# Release installers are signed by whoever holds the secret half of this
# pair, never kept here; demo builds trust the sample service's key.
set(_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQ1RUJEN0YwRDVBQjE4REEKUldUYUdLdlY4TmZyUlg2WmpOYS9TbDZLcTFQYTdtVnFNZGNaVHk0VTJ3WVFQMjdsdEhZM01qN0YK")
if(TOLV_PROFILE STREQUAL "demo")
  set(_base "http://127.0.0.1:8787")
  # Public half of the sample service's release key (tools/sample-service).
  set(_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEQ4OTU1Q0Y3MTcxRjEyQUQKUldTdEVoOFg5MXlWMkk0UDNzVVQrblZ6WjMwWk9LUkl4VVZyUm5JemhkQnNMN2YwT2dYQTIvUEEK")
  set(_authorize "http://127.0.0.1:8787/oauth2/authorize")
  # The sample service also plays the game server (a TCP listener) and
  # serves a stand-in FiveM installer.
  set(_game_host "127.0.0.1")
  set(_installer "${_base}/client/FiveM.exe")
else()
  set(_base "https://tolvaniquerp.com")
  set(_authorize "https://discord.com/oauth2/authorize")
  set(_game_host "play.tolvaniquerp.com")
  set(_installer "https://runtime.fivem.net/client/FiveM.exe")
endif()

tolv_setting(TOLV_SERVICE_BASE_URL "${_base}")
tolv_setting(TOLV_DISCORD_AUTHORIZE_URL "${_authorize}")
tolv_setting(TOLV_DISCORD_CLIENT_ID "1187441922311450654")
tolv_setting(TOLV_DISCORD_APPLICATION_ID "1187441922311450654")
tolv_setting(TOLV_DISCORD_INVITE_URL "https://discord.gg/tolvanique")
tolv_setting(TOLV_GAME_SERVER_HOST "${_game_host}")
tolv_setting(TOLV_GAME_SERVER_PORT "35120")
# What the player types in FiveM's console: the game server's own address.
tolv_setting(TOLV_CONNECT_COMMAND "connect ${TOLV_GAME_SERVER_HOST}:${TOLV_GAME_SERVER_PORT}")
tolv_setting(TOLV_FIVEM_INSTALLER_URL "${_installer}")
# The installer is run once downloaded: a release build fetches it over HTTPS only.
if(TOLV_PROFILE STREQUAL "release" AND NOT TOLV_FIVEM_INSTALLER_URL MATCHES "^https://")
  message(FATAL_ERROR "TOLV_FIVEM_INSTALLER_URL must be an https:// address in the release profile")
endif()
tolv_setting(TOLV_FIVEM_SITE_URL "https://fivem.net")
tolv_setting(TOLV_PRESENCE_BUTTON_URL "${_base}")
tolv_setting(TOLV_UPDATER_ENDPOINT "${_base}/launcher/latest.json")
tolv_setting(TOLV_UPDATER_PUBKEY "${_pubkey}")
# Only a demo build lets the environment move the sample service and its game
# server (the tests start them on free ports); a release build has no such
# code at all. Follows the profile alone.
set(TOLV_DEMO_OVERRIDES 0)
if(TOLV_PROFILE STREQUAL "demo")
  set(TOLV_DEMO_OVERRIDES 1)
endif()

# Identity and the main window.
set(TOLV_PRODUCT_NAME "Tolvanique Launcher")
set(TOLV_IDENTIFIER "com.tolvaniquerp.launcher")
set(TOLV_PACKAGE_NAME "tolvanique-launcher")
set(TOLV_WINDOW_TITLE "TOLVANIQUE Launcher")
set(TOLV_WINDOW_WIDTH 1120)
set(TOLV_WINDOW_HEIGHT 720)
set(TOLV_WINDOW_MIN_WIDTH 1000)
set(TOLV_WINDOW_MIN_HEIGHT 640)
