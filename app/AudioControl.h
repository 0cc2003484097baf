#pragma once

struct CommandLine;
class PageFace;
class RadioUnit;

namespace audio {
class ReceiveAudio;
}

// Starts the receive audio from the device that --audio or, without it, "Geraet" in section
// "Ton" names, with the section's threshold and hold, and gives the unit its carrier detect.
// What the audio says, and what was wrong with the section, goes to the log. Nothing starts
// when the device is empty. The page, when one is served, gets every frame and the audio's
// state; it must outlive `audio`.
void StartAudio(audio::ReceiveAudio& audio, const CommandLine& options, RadioUnit& unit,
                PageFace* page);
