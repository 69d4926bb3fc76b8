# The RTSP/RTP parts of the live-session library: request building and
# response parsing, the session description, RTP/RTCP and the interleaved
# demultiplexer, the video depacketisers and the port pairs. An object
# library, so the shared library and the tests take the same objects.
add_library(mediatap_rtsp OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/audio_depack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_pair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtp_packet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtsp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_depack.cpp)
set_target_properties(mediatap_rtsp PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(mediatap_rtsp PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(mediatap_rtsp PUBLIC clientcommon clientplatform Threads::Threads)
if(CAMERA_TESTS AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/rtsp/CMakeLists.txt)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests/rtsp ${CMAKE_CURRENT_BINARY_DIR}/mediatap_rtsp_tests)
endif()
# The shared library carries these objects too.
if(TARGET mediatap)
  target_sources(mediatap PRIVATE $<TARGET_OBJECTS:mediatap_rtsp>)
endif()
