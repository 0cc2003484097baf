#include "tuning/FrequencyModel.h"

#include <QChar>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

double RasterOfItem(int item) {
    return item == 1 ? kRaster20 : kRaster12_5;
}

QString FormatiereFrequenz(double kHz) {
    // QString::number always writes "." and no grouping; removing both marks anyway keeps
    // the text free of any decimal mark.
    QString text = QString::number(kHz, 'f', 1);
    text.remove(QLatin1Char(','));
    text.remove(QLatin1Char('.'));
    if (text.size() < 7)
        text = text.leftJustified(7, QLatin1Char('0'));
    return text.left(6) + QLatin1Char(' ') + text.right(1);
}

double ChannelFrequency(int position, double raster, double start) {
    return position * raster + start;
}

int RasterMaximum(double raster, double start, double end) {
    return static_cast<int>(std::trunc((end - start) / raster));
}

int ChannelAtOrBelow(double f, double raster, double start, int minimum, int maximum) {
    // Limited while still a double, so a frequency far off the band never overflows an int;
    // NaN lands on the minimum.
    const double channel = std::trunc((f - start) / raster);
    if (!(channel >= minimum))
        return minimum;
    if (channel > maximum)
        return maximum;
    return static_cast<int>(channel);
}

int NearestChannel(qint64 hz, double raster, double start, int minimum, int maximum) {
    // Both rasters and the band edges are whole Hz.
    const qint64 step = static_cast<qint64>(raster * 1000.0);
    const qint64 offset = hz - static_cast<qint64>(start * 1000.0);
    if (step <= 0 || offset <= 0)
        return minimum;
    qint64 channel = offset / step;
    if ((offset % step) * 2 > step)
        ++channel;
    return static_cast<int>(std::clamp<qint64>(channel, minimum, maximum));
}

QString FrequenzBefehl(int position, double raster, double start) {
    // Every channel and ten times it are exact doubles, so the tenths are whole here.
    const auto tenths =
        static_cast<qint64>(std::trunc(ChannelFrequency(position, raster, start) * 10));
    const QString digits = QString::number(tenths);
    return QLatin1Char('F') + digits.left(3) + QLatin1Char('.') + digits.right(4);
}

double LeseKommazahl(const QString& capture) {
    // Accepted: blanks, an optional sign, digits, optionally a comma with at least one digit
    // after it, blanks. The digits before the comma may be missing (",5" is 0.5), as in the
    // classic conversion; a comma with no digit after it, a ".", an exponent or anything else
    // makes the text no number, and so does a value beyond the range of a double.
    const qsizetype n = capture.size();
    qsizetype i = 0;
    const auto isDigit = [&](qsizetype at) {
        return at < n && capture.at(at) >= QLatin1Char('0') && capture.at(at) <= QLatin1Char('9');
    };
    while (i < n && capture.at(i) == QLatin1Char(' '))
        ++i;

    std::string number;
    if (i < n && (capture.at(i) == QLatin1Char('-') || capture.at(i) == QLatin1Char('+'))) {
        if (capture.at(i) == QLatin1Char('-'))
            number += '-';
        ++i;
    }
    qsizetype wholeDigits = 0;
    for (; isDigit(i); ++i, ++wholeDigits)
        number += static_cast<char>(capture.at(i).unicode());
    if (i < n && capture.at(i) == QLatin1Char(',')) {
        ++i;
        if (!isDigit(i))
            return 0.0;
        number += '.';
        for (; isDigit(i); ++i)
            number += static_cast<char>(capture.at(i).unicode());
    } else if (wholeDigits == 0) {
        return 0.0;
    }
    while (i < n && capture.at(i) == QLatin1Char(' '))
        ++i;
    if (i != n)
        return 0.0;

    // from_chars never consults the C locale, and QLocale plays no part here.
    double value = 0.0;
    const char* const end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (error != std::errc() || stop != end)
        return 0.0;
    return value;
}

int InferRasterItem(double f, int currentItem) {
    // Whole tenths by dropping the fraction, as everywhere else; a capture's one decimal
    // makes f × 10 whole already (exactly so for every value up to 999999.9). fmod is exact
    // and spares a conversion that a far-off value would overflow.
    const double tenths = std::trunc(f * 10.0);
    int item = currentItem;
    if (std::fmod(tenths, 200.0) == 0.0)
        item = 1;
    if (std::fmod(tenths, 125.0) == 0.0)
        item = 0;
    return item;
}
