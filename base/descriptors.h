// Closes what a process was handed but must not keep.
#pragma once

// Closes every descriptor from first up, however high, but keep and keep_too (-1: none).
void close_descriptors_from(int first, int keep, int keep_too = -1);
