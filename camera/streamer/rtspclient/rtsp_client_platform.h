// Small platform layer of the RTSP/RTP client: loggers, socket receive
// wrappers, sleeps, mutexes, condition variables and threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/socket.h>

#include "camlog.h"

#define RTPCLT_TAG "RTPCLT"
#define RTPCLT_SRC_API "RTSPClientAPI"
#define RTPCLT_SRC_INTERNAL "RTSPClientInternal"
#define RTPCLT_SRC_RTP "RTPClientInternal"

void ClientLogInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ClientLogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ClientLogDebug(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// "EXIT : <function> : <message>" through the error logger.
#define CLIENT_EXIT(func, fmt, ...) ClientLogError("EXIT : %s : " fmt "\n", func __VA_OPT__(, ) __VA_ARGS__)
// Located lines of the client sources.
#define CLIENT_LINE(src, fmt, ...) CAM_LOG(RTPCLT_TAG, src, fmt __VA_OPT__(, ) __VA_ARGS__)
#define CLIENT_RED(src, fmt, ...) CAM_ERR(RTPCLT_TAG, src, fmt __VA_OPT__(, ) __VA_ARGS__)

// recv repeated while the error is EINTR or ESPIPE.
ssize_t ClientTcpRecv(int fd, void* buf, size_t len, int flags);
// Receives one datagram into at most len bytes; returns the datagram's real
// length (it may exceed len when the datagram was truncated).
ssize_t ClientUdpRecv(int fd, void* buf, size_t len, struct sockaddr* from, socklen_t* fromlen);
void ClientSleepMs(int ms);

int ClientMutexInit(pthread_mutex_t* m);
int ClientMutexLock(pthread_mutex_t* m);
int ClientMutexUnlock(pthread_mutex_t* m);
int ClientMutexDestroy(pthread_mutex_t* m);
int ClientCondInit(pthread_cond_t* c);
int ClientCondSignal(pthread_cond_t* c);
int ClientCondDestroy(pthread_cond_t* c);
// Waits at most 5 s (the caller holds m); -1 on time-out or error.
int ClientCondTimedWait(pthread_cond_t* c, pthread_mutex_t* m);
// Shuts both directions down and closes; nothing for -1.
void ClientCloseSocket(int fd);
int ClientThreadCreate(pthread_t* t, void* (*fn)(void*), void* arg);
int ClientThreadJoin(pthread_t t);
void ClientThreadExit();

// Monotonic microseconds (arrival order of packets).
int64_t ClientMonotonicUs();
