/*
 * Checks the queue between code that sends telemetry events and the one consumer: order, overflow,
 * waiting and closing.
 */
#include "log/posthog/event_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

using quillbox::log::posthog::Event;
using quillbox::log::posthog::EventQueue;

namespace {

Event numbered(int i) {
  Event e;
  e.name = "Flood";
  e.properties["i"] = i;
  return e;
}

TEST(TelemetryQueue, AFullQueueNeverBlocksTheSenderAndLosesNothing) {
  EventQueue q(100);
  for (int i = 0; i < 200; ++i) q.push(numbered(i));  // returns at once although full
  EXPECT_EQ(q.queued(), 100u);
  // Of 200 events the first 100 fill the queue and the other 100 wait outside it; popping lets
  // them move up.
  EXPECT_EQ(q.waiting(), 100u);
  for (int i = 0; i < 200; ++i) {
    auto e = q.pop();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->properties["i"], i) << "events leave in the order they came";
    EXPECT_LE(q.queued(), 100u);
  }
  EXPECT_EQ(q.queued(), 0u);
  EXPECT_EQ(q.waiting(), 0u);
}

TEST(TelemetryQueue, TheConsumerWaitsForTheNextEvent) {
  EventQueue q(100);
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    q.push(numbered(7));
  });
  auto e = q.pop();
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a joinable
  // thread ends the process.
  producer.join();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->properties["i"], 7);
}

TEST(TelemetryQueue, AfterTheConsumerEndedEventsAreDropped) {
  EventQueue q(2);
  q.push(numbered(1));
  q.close();
  q.push(numbered(2));
  // Closing also discards event 1, and pop then answers nothing where it would otherwise block.
  EXPECT_EQ(q.queued(), 0u);
  EXPECT_FALSE(q.pop().has_value());
}

}  // namespace
