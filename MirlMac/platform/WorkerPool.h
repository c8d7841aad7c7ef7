#pragma once

class QThreadPool;

// The threads our own background work runs on: image decodes, thumbnails,
// indexes, the spelling engine, file-tree walks. It is a pool of its own, not
// Qt's global one, because the raster paint engine splits large fills, scales
// and conversions into jobs on the global pool and waits for them: kept
// apart, a paint never queues behind a decode. The pool belongs to the
// application object, which waits for its work as it starts to end, while
// the toolkit (its global pool, fonts, display) is still whole: work that
// may still run at quit goes here, never to the global pool.
QThreadPool *workerPool();

// One lowered thread for work whose memory is large, one job after another:
// work the size of a whole session (a long history copied, a request built,
// a run cleaned for storage) and the stage's drift steps (a window-sized
// picture each). Such a job leaves its peak of memory free in the heap of the
// thread that ran it; the pool's threads take turns, so spread over them
// every thread's heap would come to hold that peak.
QThreadPool *largeWorkThread();

// Lowers the calling thread to background priority, once per thread:
// background work yields the processor to the interface when the two
// compete for it. It does not keep a worker queued on the main thread's
// processor from taking a scheduler tick there: work the interface starts
// is started after its frame. The pools above run every job on lowered
// threads.
void lowerWorkerPriority();
