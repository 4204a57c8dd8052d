// Tones: the tone player that plays note lists on its own thread.
#pragma once

// Stops the tone player (program end).
void sound_stop();
