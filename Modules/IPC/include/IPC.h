#ifndef IPC_H_
#define IPC_H_

// The exported API of the IPC messaging module.
//
// One process opens a named server host (MODE_SERVER); other processes connect
// to that name as client hosts (MODE_CLIENT). Messages are byte arrays addressed
// by communication id and handed to listener callbacks on the module's event
// thread. Every call fails softly (null, 0, -1 or false) and never throws.

#define IPC_EXPORT __attribute__((visibility("default")))

enum Mode {
  MODE_SERVER = 1,
  MODE_CLIENT = 2,
};

enum Status {
  STATUS_CONNECTED = 0,
  STATUS_CHANNEL_ERROR = 2,
};

typedef void* IPC_HostHandle;

// Called on the event thread for every received message. |data| is null when
// |size| is 0 and is valid only during the call. The result is ignored.
typedef bool (*IPC_ListenerProc)(void* user_data, int from_id, void* data, unsigned size);

// Called on the event thread for every status report of |host|.
typedef void (*IPC_StatusProc)(void* user_data, void* host, Status status, int channel_id,
                               int peer_pid);

// Target ids: the server of the sender's connection, and every client.
const int IPC_SERVER_ID = 10000;
const int IPC_BROADCAST_ID = -1;

IPC_EXPORT IPC_HostHandle IPC_Connect(Mode mode, const char* name);
IPC_EXPORT bool IPC_ShutDown(void* host);
IPC_EXPORT int IPC_GetCommunicationID(void* host);

IPC_EXPORT int IPC_AddListener(void* host, IPC_ListenerProc cb, void* user_data);
IPC_EXPORT int IPC_RemoveListener(IPC_ListenerProc cb, void* user_data);
IPC_EXPORT int IPC_AddStatusCallback(void* host, IPC_StatusProc cb, void* user_data);
IPC_EXPORT int IPC_RemoveStatusCallback(IPC_StatusProc cb, void* user_data);
IPC_EXPORT void IPC_RegisterStatusCallback(IPC_StatusProc cb, void* user_data);

// By target id: handed to the hosts of this process that the target selects.
IPC_EXPORT bool IPC_Send(int id, void* data, unsigned len);
// Through one host.
IPC_EXPORT bool IPC_Send(void* host, int id, void* data, unsigned len);

#endif  // IPC_H_
