// Installs the drawing layer's own draw sink (graphics start-up): what physics debug drawing,
// particles and paths hand over is drawn with the 2D primitives into the draw batch.
#pragma once

void Draw_InstallSink();
