/*
 * Checks that make_context runs the given context builder on a thread named "build-context" with
 * an 8 MiB stack, and that a builder failure becomes an error with exit status 101 and a prefixed
 * message.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "shell/run.h"

namespace lectaro {
namespace {

// What the context thread saw of itself.
std::string seen_name;
std::size_t seen_stack_bytes = 0;

// Runs on the context thread and records its name and stack size in the globals before building
// the real context.
Result<context::Context> observe_thread() {
  char name[16] = {};
  // Linux thread names take at most 16 bytes with the terminator, which is why the buffer has 16.
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen_name = name;
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &seen_stack_bytes);
  pthread_attr_destroy(&attr);
  return context::build_context();
}

Result<context::Context> failing_context() { return Error{"invalid semantic version \"0.1\""}; }

TEST(MakeContext, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  const auto made = make_context(observe_thread);
  ASSERT_TRUE(made.ok()) << made.error();
  const context::Context& built = made.value();
  EXPECT_EQ(seen_name, "build-context");
  // 8u * 1024 * 1024 is 8388608 bytes.
  EXPECT_EQ(seen_stack_bytes, 8u * 1024 * 1024);
  EXPECT_EQ(built.host.identity.name, "lectaro");
}

// The program's entry writes the message to standard error and ends with the status.
TEST(MakeContext, AFailedContextEndsTheProcessWith101) {
  const auto made = make_context(failing_context);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.failure().exit_status, 101);
  EXPECT_EQ(made.error(),
            "the generated application context failed during its creation: "
            "invalid semantic version \"0.1\"");
}

}  // namespace
}  // namespace lectaro
