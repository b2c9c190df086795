// The one exception that crosses a pipe; every interface definition includes this file.
namespace cpp QarvinAV

exception OperationFailed {
  1: i32 code,
  2: string description
}
