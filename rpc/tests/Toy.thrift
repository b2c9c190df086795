// A small interface that exercises every call shape over a real pipe.
include "OperationFailed.thrift"

namespace cpp Toy

struct Record {
  1: i32 id,
  2: string text,
  3: map<i64,bool> flags,
  4: list<string> names
}

service Toy {
  binary Echo(1: binary data) throws (1: OperationFailed.OperationFailed e),
  i32 Add(1: i32 a, 2: i32 b),
  // The id of the handler object serving this connection.
  i64 HandlerId(),
  // Fails with OperationFailed(code, text), which it declares.
  i32 Fail(1: i32 code, 2: string text) throws (1: OperationFailed.OperationFailed e),
  // Fails with OperationFailed without declaring it.
  i32 FailUndeclared(1: i32 code),
  // Fails with a standard exception of the given text.
  void FailStd(1: string text) throws (1: OperationFailed.OperationFailed e),
  Record GetRecord(1: i32 id),
  void Nothing(),
  // Holds the worker until the test lets it go.
  void Hold(),
  oneway void Notify(1: i32 value)
}
