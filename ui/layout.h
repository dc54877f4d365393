#pragma once

// Every position and size of both windows, in twips (1/1440 inch). The windows were laid
// out at 96 dots per inch, where 15 twips make one pixel; fromTwips() is the one place
// that converts, and Qt scales logical pixels on high-density screens.

#include <QLine>
#include <QRect>

#include <array>

namespace Kovtel::Layout {

inline constexpr int TwipsPerPixel = 15;

struct Twips
{
    int left, top, width, height;
};

struct TwipsLine
{
    int x1, y1, x2, y2;
};

constexpr QRect fromTwips(Twips t)
{
    return QRect(t.left / TwipsPerPixel, t.top / TwipsPerPixel, t.width / TwipsPerPixel,
                 t.height / TwipsPerPixel);
}

constexpr QLine fromTwips(TwipsLine l)
{
    return QLine(l.x1 / TwipsPerPixel, l.y1 / TwipsPerPixel, l.x2 / TwipsPerPixel,
                 l.y2 / TwipsPerPixel);
}

// The classic window font, 8.25 pt at 96 dpi, and the about window's title, 9.75 pt.
inline constexpr int WindowFontPixels = 11;
inline constexpr int TitleFontPixels = 13;

// The main window: client area and the widgets outside the grid and the list.
inline constexpr Twips MainClient{0, 0, 10710, 5550};
inline constexpr TwipsLine TopRule{0, 0, 10800, 0};
inline constexpr std::array<Twips, 2> DateTimeLabels{{{240, 240, 495, 255}, {2040, 240, 375, 255}}};
inline constexpr std::array<Twips, 2> DateTimeBoxes{{{720, 240, 1215, 285}, {2520, 240, 975, 285}}};
inline constexpr Twips NamePicture{9000, 120, 1455, 495};
inline constexpr Twips EntryFrame{240, 720, 10215, 1335};
inline constexpr Twips SatelliteImage{8880, 2400, 1500, 1965};
inline constexpr Twips SaveButton{8520, 4680, 855, 375};
inline constexpr Twips ExitButton{9600, 4680, 855, 375};
inline constexpr TwipsLine StatusRule{0, 5160, 10680, 5160};
inline constexpr Twips StatusLine{240, 5280, 8655, 255};

// The entry grid, relative to the frame: channels 0 to 7 on the upper row, 8 to 15 below.
struct EntryPlace
{
    int mnemonicLeft, mnemonicWidth, entryLeft;
};
inline constexpr std::array<EntryPlace, 16> EntryPlaces{{
    {240, 495, 720},
    {1560, 375, 1920},
    {2520, 615, 3120},
    {3720, 495, 4320},
    {5040, 495, 5520},
    {6240, 495, 6720},
    {7320, 495, 7920},
    {8520, 495, 9120},
    {120, 495, 720},
    {1320, 495, 1920},
    {2520, 495, 3120},
    {3720, 495, 4320},
    {4920, 615, 5520},
    {6120, 615, 6720},
    {7440, 495, 7920},
    {8520, 495, 9120},
}};
inline constexpr std::array<int, 2> EntryRowTops{480, 840};
inline constexpr int MnemonicHeight = 255;
inline constexpr int EntryWidth = 495;
inline constexpr int BoxHeight = 285;

constexpr Twips mnemonicLabel(int channel)
{
    const EntryPlace &p = EntryPlaces[std::size_t(channel)];
    return {p.mnemonicLeft, EntryRowTops[std::size_t(channel / 8)], p.mnemonicWidth,
            MnemonicHeight};
}

constexpr Twips entryBox(int channel)
{
    const EntryPlace &p = EntryPlaces[std::size_t(channel)];
    return {p.entryLeft, EntryRowTops[std::size_t(channel / 8)], EntryWidth, BoxHeight};
}

// The decoded list: two columns of eight rows on the window itself.
struct ListColumn
{
    int descriptionLeft, valueLeft, unitLeft;
};
inline constexpr std::array<ListColumn, 2> ListColumns{{{240, 3000, 3720}, {4560, 7320, 8040}}};
inline constexpr std::array<int, 16> DescriptionWidths{
    1695, 1695, 2535, 2415, 2295, 2415, 2415, 2655, 2535, 2295, 2415, 2295, 1695, 1695, 1695, 1695};
inline constexpr int ListTop = 2280;
inline constexpr int ListRowPitch = 360;
inline constexpr int LabelHeight = 255;
inline constexpr int ValueWidth = 615;
inline constexpr int UnitWidth = 255;

constexpr int listRowTop(int channel)
{
    return ListTop + ListRowPitch * (channel % 8);
}

constexpr Twips descriptionLabel(int channel)
{
    return {ListColumns[std::size_t(channel / 8)].descriptionLeft, listRowTop(channel),
            DescriptionWidths[std::size_t(channel)], LabelHeight};
}

constexpr Twips valueBox(int channel)
{
    return {ListColumns[std::size_t(channel / 8)].valueLeft, listRowTop(channel), ValueWidth,
            BoxHeight};
}

constexpr Twips unitLabel(int channel)
{
    return {ListColumns[std::size_t(channel / 8)].unitLeft, listRowTop(channel), UnitWidth,
            LabelHeight};
}

// The about window.
inline constexpr Twips AboutClient{0, 0, 4350, 1950};
inline constexpr Twips AboutTitle{480, 360, 3615, 255};
inline constexpr Twips AboutVersion{840, 720, 2535, 255};
inline constexpr TwipsLine AboutRule{120, 960, 4200, 960};
inline constexpr std::array<Twips, 3> AboutCredits{
    {{1200, 1080, 2175, 255}, {720, 1440, 3135, 255}, {1080, 1680, 2415, 255}}};

} // namespace Kovtel::Layout
