#pragma once

#include <string>

#include "QmBase/QmBaseExport.h"
#include "RuDede/DMDelegate.h"

using EventSender = DM::EventSender;
using Bundle = DM::Bundle;

// The process-wide named-event bus. Handlers are connected to an event name;
// firing the name queues the event, and the bus's own delivery thread runs
// every handler connected at delivery time once, in list order, one event
// after the other. A handler may connect, remove or fire events itself.
class QMBASE_EXPORT EventGlobal {
 public:
  // Starts the delivery thread (the argument is reserved; pass 0). Starting
  // a running bus does nothing. True when the bus runs.
  static bool initEvent(int reserved);

  // Delivers the events already queued, then stops the delivery thread.
  // Events fired afterwards are dropped until initEvent runs again. Handlers
  // stay connected. Called on the delivery thread itself, it only stops
  // taking new events.
  static void uninitEvent(int reserved);

  // Connects a handler to `name`. `position` -1 appends it to the event's
  // list; 0..n inserts it before the handler at that place. False for an
  // empty name or delegate, or when the same object and member are already
  // connected to the name.
  static bool connectEvent(const std::string& name, const DM::DMDelegate& handler, int position);

  // Queues the event for delivery. False (and nothing is delivered) while
  // the bus is not running.
  static bool fireEvent(const std::string& name);
  static bool fireEvent(const std::string& name, const Bundle& bundle);

  // Disconnects every handler of `object` from every event. Once it returns,
  // no handler of the object runs any more (a call in progress on the
  // delivery thread is waited for, unless the caller is that thread).
  static void removeEventIfThis(const void* object);
};
