/* The native half of tessaron.compat.LibraryPathApp. */
#include <jni.h>

JNIEXPORT jint JNICALL Java_tessaron_compat_LibraryPathApp_answer(JNIEnv* env, jclass type) {
  (void)env;
  (void)type;
  return 42;
}
