# Settings compiled into the program. The "demo" profile points every
# service address at the sample community service on loopback.
set(TOLV_PROFILE "release" CACHE STRING "Settings profile: release or demo")

# Release installers are signed by whoever holds the secret half of this
# pair, never kept here; demo builds trust the sample service's key.
set(_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQ1RUJEN0YwRDVBQjE4REEKUldUYUdLdlY4TmZyUlg2WmpOYS9TbDZLcTFQYTdtVnFNZGNaVHk0VTJ3WVFQMjdsdEhZM01qN0YK")
if(TOLV_PROFILE STREQUAL "demo")
  set(_base "http://127.0.0.1:8787")
  # Public half of the sample service's release key (tools/sample-service).
  set(_pubkey "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEQ4OTU1Q0Y3MTcxRjEyQUQKUldTdEVoOFg5MXlWMkk0UDNzVVQrblZ6WjMwWk9LUkl4VVZyUm5JemhkQnNMN2YwT2dYQTIvUEEK")
  set(_authorize "http://127.0.0.1:8787/oauth2/authorize")
else()
  set(_base "https://tolvaniquerp.com")
  set(_authorize "https://discord.com/oauth2/authorize")
endif()

set(TOLV_SERVICE_BASE_URL "${_base}" CACHE STRING "Community web service base URL")
set(TOLV_DISCORD_AUTHORIZE_URL "${_authorize}" CACHE STRING "Discord OAuth2 authorization endpoint")
set(TOLV_DISCORD_CLIENT_ID "1187441922311450654" CACHE STRING "Discord application id (sign-in)")
set(TOLV_DISCORD_APPLICATION_ID "1187441922311450654" CACHE STRING "Discord application id (rich presence)")
set(TOLV_DISCORD_INVITE_URL "https://discord.gg/tolvanique" CACHE STRING "Community Discord invite")
set(TOLV_GAME_SERVER_HOST "play.tolvaniquerp.com" CACHE STRING "Game server host")
set(TOLV_GAME_SERVER_PORT "35120" CACHE STRING "Game server port")
set(TOLV_CONNECT_COMMAND "connect play.tolvaniquerp.com:35120" CACHE STRING "FiveM console join command")
set(TOLV_FIVEM_INSTALLER_URL "https://runtime.fivem.net/client/FiveM.exe" CACHE STRING "FiveM installer download")
set(TOLV_FIVEM_SITE_URL "https://fivem.net" CACHE STRING "FiveM web site")
set(TOLV_PRESENCE_BUTTON_URL "${_base}" CACHE STRING "Rich presence button target")
set(TOLV_UPDATER_ENDPOINT "${_base}/launcher/latest.json" CACHE STRING "Release manifest")
set(TOLV_UPDATER_PUBKEY "${_pubkey}" CACHE STRING "minisign public key file (base64) for release installers")

# Identity and the main window.
set(TOLV_PRODUCT_NAME "Tolvanique Launcher")
set(TOLV_IDENTIFIER "com.tolvaniquerp.launcher")
set(TOLV_PACKAGE_NAME "tolvanique-launcher")
set(TOLV_WINDOW_TITLE "TOLVANIQUE Launcher")
set(TOLV_WINDOW_WIDTH 1120)
set(TOLV_WINDOW_HEIGHT 720)
set(TOLV_WINDOW_MIN_WIDTH 1000)
set(TOLV_WINDOW_MIN_HEIGHT 640)
