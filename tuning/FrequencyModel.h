#pragma once

#include <QString>
#include <QtGlobal>

// Frequencies are kHz as doubles; a slider position p counts channels from the band start.
// Every conversion of a frequency to a whole number drops the fraction toward zero.
inline constexpr double kFreqStart = 144000.0;
inline constexpr double kFreqEnd = 146000.0;
inline constexpr double kRaster12_5 = 12.5;
inline constexpr double kRaster20 = 20.0;

// The raster that an item of the raster selection stands for: item 1 is 20 kHz, any other
// 12.5 kHz.
double RasterOfItem(int item);

// The display text: six digits, a blank and the tenths digit ("144012 5"), whatever decimal
// mark the machine uses.
QString FormatiereFrequenz(double kHz);

double ChannelFrequency(int position, double raster, double start = kFreqStart);

// The slider's maximum for a band and raster: 160 for 12.5 kHz, 100 for 20 kHz.
int RasterMaximum(double raster, double start = kFreqStart, double end = kFreqEnd);

// The channel of the raster at or below f, kept within minimum..maximum.
int ChannelAtOrBelow(double f, double raster, double start, int minimum, int maximum);

// The channel of the raster nearest to a frequency given in Hz (a tie goes to the lower
// one), kept within minimum..maximum. Counted in whole Hz, so no rounding error decides.
int NearestChannel(qint64 hz, double raster, double start, int minimum, int maximum);

// The tune command for a slider position: "F144.0125" for 144012.5 kHz.
QString FrequenzBefehl(int position, double raster, double start = kFreqStart);

// The unit's frequency as captured ("144012,5"): a decimal number with "," as its mark,
// read the same under every locale; 0 for anything that is not such a number.
double LeseKommazahl(const QString& capture);

// The raster item that a frequency read from the unit suggests: 1 on the 20 kHz raster,
// 0 on the 12.5 kHz raster (which wins where both fit), else the current item.
int InferRasterItem(double f, int currentItem);
