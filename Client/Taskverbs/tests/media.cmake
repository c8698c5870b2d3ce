# Sound, speech, handwriting, recording, MP3 and DES commands.
vantrel_test(taskverbs_des_test SOURCES tests/des_cipher_test.cpp tests/test_support.cpp
  LIBS taskverbs_core)
vantrel_test(taskverbs_media_des_test SOURCES tests/media_des_test.cpp LIBS taskverbs_core)
vantrel_test(taskverbs_media_speech_test
  SOURCES tests/media_speech_test.cpp tests/test_support.cpp LIBS taskverbs_core ${CMAKE_DL_LIBS})
target_compile_definitions(taskverbs_media_speech_test PRIVATE
  PENLOREHCR_PATH="$<TARGET_FILE:penlorehcr>"
  FAKE_ENGINE_PATH="$<TARGET_FILE:penlorehcr_fake_engine>")
add_dependencies(taskverbs_media_speech_test penlorehcr penlorehcr_fake_engine Nesk)
vantrel_test(taskverbs_media_sound_test
  SOURCES tests/media_sound_test.cpp tests/test_support.cpp LIBS taskverbs_core)
vantrel_test(taskverbs_media_record_test
  SOURCES tests/media_record_test.cpp tests/test_support.cpp LIBS taskverbs_core)
target_compile_definitions(taskverbs_media_record_test PRIVATE
  LORESTASH_DIR="$<TARGET_FILE_DIR:Lorestash>")
add_dependencies(taskverbs_media_record_test Lorestash)
# What the module loads at run time from its own folder (and Zultts' speech SDK).
add_dependencies(Taskverbs Lorestash penlorehcr Nesk)
vantrel_test(taskverbs_media_bookhost_test
  SOURCES tests/media_bookhost_test.cpp tests/test_support.cpp LIBS taskverbs_core)
target_compile_definitions(taskverbs_media_bookhost_test PRIVATE
  PENLORE_INK_FIXTURE="${CMAKE_SOURCE_DIR}/Client/Library/Penlore/tools/fixtures/ink.txt"
  PENLORE_EN_INK_FIXTURE="${CMAKE_SOURCE_DIR}/Client/Library/Penlore/english/tests/fixtures/hello.ink")
if(TARGET BookHost)
  add_dependencies(taskverbs_media_bookhost_test BookHost Taskverbs)
endif()
# The handwriting road needs the engine and its model in the suite.
foreach(engine_part Penlore penlore_model)
  if(TARGET ${engine_part})
    add_dependencies(taskverbs_media_bookhost_test ${engine_part})
  endif()
endforeach()
