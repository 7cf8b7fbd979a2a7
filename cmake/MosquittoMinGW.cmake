# For a MinGW build, the MQTT client's two libraries from their source trees
# (Debian's source packages):
#
# brevanti_build_libmosquitto(DIR): libmosquitto's client library as the
# static library mosquitto::mosquitto. Its lib/ sources with the tree's own
# config.h; built without TLS (OpenSSL is not built for MinGW here), without
# its threads (the host runs the client's loop on a thread of its own) and
# without SOCKS and SRV lookups. Links ws2_32.
#
# brevanti_build_nanopb(DIR): nanopb's runtime, its three C files, as the
# static library nanopb::protobuf-nanopb-static (the name Debian's
# libnanopb-dev gives it). The payload's code is generated on the build
# machine, as for Linux.
function(brevanti_build_libmosquitto dir)
  if(TARGET mosquitto::mosquitto)
    return()
  endif()
  file(READ ${dir}/CMakeLists.txt _lists)
  string(REGEX MATCH "set \\(VERSION ([0-9.]+)\\)" _ "${_lists}")
  set(_version ${CMAKE_MATCH_1})
  set(_sources actions callbacks connect handle_auth handle_connack handle_disconnect handle_ping
    handle_pubackcomp handle_publish handle_pubrec handle_pubrel handle_suback handle_unsuback helpers
    logging_mosq loop memory_mosq messages_mosq misc_mosq mosquitto net_mosq_ocsp net_mosq options
    packet_datatypes packet_mosq property_mosq read_handle send_connect send_disconnect send_mosq
    send_publish send_subscribe send_unsubscribe socks_mosq srv_mosq strings_mosq thread_mosq time_mosq
    tls_mosq utf8_mosq util_mosq util_topic will_mosq)
  list(TRANSFORM _sources PREPEND ${dir}/lib/)
  list(TRANSFORM _sources APPEND .c)
  add_library(brevanti_libmosquitto STATIC ${_sources})
  target_include_directories(brevanti_libmosquitto PRIVATE ${dir} ${dir}/lib ${dir}/deps)
  target_include_directories(brevanti_libmosquitto SYSTEM PUBLIC ${dir}/include)
  target_compile_definitions(brevanti_libmosquitto PRIVATE CMAKE VERSION="${_version}"
    PUBLIC LIBMOSQUITTO_STATIC)
  # Its own warnings are not ours to mend.
  target_compile_options(brevanti_libmosquitto PRIVATE -w)
  target_link_libraries(brevanti_libmosquitto PUBLIC ws2_32)
  add_library(mosquitto::mosquitto ALIAS brevanti_libmosquitto)
endfunction()

function(brevanti_build_nanopb dir)
  if(TARGET nanopb::protobuf-nanopb-static)
    return()
  endif()
  add_library(brevanti_nanopb STATIC ${dir}/pb_common.c ${dir}/pb_encode.c ${dir}/pb_decode.c)
  target_include_directories(brevanti_nanopb SYSTEM PUBLIC ${dir})
  target_compile_options(brevanti_nanopb PRIVATE -w)
  add_library(nanopb::protobuf-nanopb-static ALIAS brevanti_nanopb)
endfunction()
