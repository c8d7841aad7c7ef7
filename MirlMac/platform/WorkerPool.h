#pragma once

class QThreadPool;

// The threads our own background work runs on: image decodes, thumbnails,
// indexes, the spelling engine, file-tree walks. It is a pool of its own, not
// Qt's global one, because the raster paint engine splits large fills, scales
// and conversions into jobs on the global pool and waits for them: kept
// apart, a paint never queues behind a decode. The pool belongs to the
// application object, which waits for its work as it ends, as it does for the
// global pool's.
QThreadPool *workerPool();
