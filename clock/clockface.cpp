/*
 * Produces the date text and cat steps of the clock face and paints both kinds of label at little
 * cost per tick. FaceText keeps glyphs, advances and pair kerning for each font, and glyphRun
 * assembles a line from them without laying it out. setFittedText measures with the same glyphRun
 * that paintEvent draws with, so the fitted width is the painted one. Whatever the glyphs cannot
 * reproduce for certain goes to QLabel. CatView keeps each picture ready drawn with its background
 * and frame until the label changes.
 */
#include "clockface.h"

#include "platform/timetext.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>

#include <array>

namespace tamu::clock {

// Styles other than 1 and 3 get the English form: 13 December 2026 is "12月13日" in style 3 and "DEC
// 13,'26" in those. The date must be valid, as its month indexes the table.
QString dateText(qint16 dateStyle, QDate date, const QLocale& locale) {
    if (dateStyle == 1)
        return platform::shortDateText(date, locale);
    if (dateStyle == 3)
        return QString::number(date.month()) + u'月' + QString::number(date.day()) + u'日';
    static const std::array<QString, 12> months = {
        QStringLiteral("JAN "), QStringLiteral("FEB "), QStringLiteral("MAR "),
        QStringLiteral("APR "), QStringLiteral("MAY "), QStringLiteral("JUN "),
        QStringLiteral("JUL "), QStringLiteral("AUG "), QStringLiteral("SEP "),
        QStringLiteral("OCT "), QStringLiteral("NOV "), QStringLiteral("DEC "),
    };
    // The year is not padded: 1999 gives 99, 2005 gives 5.
    const int year = date.year() < 2000 ? date.year() - 1900 : date.year() - 2000;
    return months[date.month() - 1] + QString::number(date.day()) + QStringLiteral(",'") +
           QString::number(year);
}

// Phases 1 to 4 show B, A, C, A and start over; the caller passes the returned phase in next time.
// Any other phase comes back unchanged with no frame, so the cat stands still.
CatStep catStep(qint16 phase) {
    switch (phase) {
    case 1:
        return {CatFrame::B, 2};
    case 2:
        return {CatFrame::A, 3};
    case 3:
        return {CatFrame::C, 4};
    case 4:
        return {CatFrame::A, 1};
    default:
        return {std::nullopt, phase};
    }
}

// Starts from the proportional guess and steps down while the text is still too wide, since widths
// need not shrink evenly: room 80 for width 100 starts at 80. The search gives up at 50, even if
// the text does not fit.
int fittedStretch(qreal room, const std::function<qreal(int stretch)>& widthAt) {
    const qreal width = widthAt(100);
    if (width <= room)
        return 100;
    int stretch = int(100 * room / width);
    while (stretch > 50 && widthAt(stretch) > room)
        --stretch;
    return stretch;
}

namespace {

// The one line of text laid out as QPainter::drawText lays it out.
QTextLayout* laidOut(QTextLayout& layout) {
    // No line width is set, so the single line takes the whole text.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return &layout;
}

// Characters whose glyphs may move with their neighbours or the line's direction.
bool mayStandAlone(char16_t c) {
    if (QChar::isSurrogate(c))
        return false;
    // Left-to-right letters, digits and neutral signs pass. Right-to-left letters, combining marks
    // and direction controls do not, and a text with one of them is left to QLabel.
    switch (QChar::direction(c)) {
    case QChar::DirWS:
    case QChar::DirL:
    case QChar::DirEN:
    case QChar::DirES:
    case QChar::DirET:
    case QChar::DirCS:
    case QChar::DirON:
        return true;
    default:
        return false;
    }
}

} // namespace

// Opaque, so that a new text repaints the label alone and not the window below it.
FaceText::FaceText(QWidget* parent)
    : QLabel(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// A character that fails the tests is stored as well, so it is laid out at most once per font.
FaceText::Glyph FaceText::glyph(Glyphs& glyphs, const QFont& font, char16_t c) {
    auto found = glyphs.byChar.find(c);
    if (found != glyphs.byChar.end())
        return *found;
    Glyph g;
    g.c = c;
    if (mayStandAlone(c)) {
        QTextLayout layout(QString(QChar(c)), font);
        const QList<QGlyphRun> runs = laidOut(layout)->glyphRuns();
        // More than one glyph or run could not be held as a single index and advance.
        if (runs.size() == 1 && runs[0].glyphIndexes().size() == 1) {
            g.index = runs[0].glyphIndexes()[0];
            g.advance = layout.lineAt(0).naturalTextWidth();
            // A fallback font may supply some characters, so each glyph notes which raw font its
            // index belongs to.
            g.font = int(glyphs.fonts.indexOf(runs[0].rawFont()));
            if (g.font < 0) {
                g.font = int(glyphs.fonts.size());
                glyphs.fonts.append(runs[0].rawFont());
            }
        }
    }
    return *glyphs.byChar.insert(c, g);
}

// Reads from the laid-out line how far each glyph moves its neighbour beyond its advance. A pair
// whose glyphs differ from those the characters get alone, or that moves differently in two
// places, is not drawn from glyphs.
void FaceText::learnPairs(Glyphs& glyphs, const QFont& font, const QString& line) {
    QTextLayout layout(line, font);
    const QList<QGlyphRun> runs = laidOut(layout)->glyphRuns();
    // Without one glyph per character, position i would not belong to character i.
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != line.size())
        return;
    const QList<quint32> indexes = runs[0].glyphIndexes();
    const QList<QPointF> at = runs[0].positions(); // on the baseline
    QHash<quint32, std::optional<qreal>> learnt;
    for (qsizetype i = 1; i < line.size(); ++i) {
        const Glyph a = glyph(glyphs, font, line[i - 1].unicode());
        const Glyph b = glyph(glyphs, font, line[i].unicode());
        // The order counts: "AV" is 0x00410056 and "VA" is 0x00560041.
        const quint32 key = quint32(a.c) << 16 | b.c;
        // Positions 0 and 9 after an advance of 10 give a kern of -1.
        std::optional<qreal> kern = at[i].x() - at[i - 1].x() - a.advance;
        if (indexes[i - 1] != a.index || indexes[i] != b.index || at[i].y() != at[0].y())
            kern.reset();
        // Once a pair is empty it stays so, because any later value differs from it.
        auto before = learnt.constFind(key);
        if (before != learnt.cend() && *before != kern)
            kern.reset();
        learnt.insert(key, kern);
    }
    const Glyph last = glyph(glyphs, font, line.back().unicode());
    // If the width is not the last position plus the last advance, glyphRun would compute a wrong
    // width, so nothing from this line is kept.
    if (layout.lineAt(0).naturalTextWidth() != at.back().x() - at[0].x() + last.advance)
        return;
    glyphs.kern.insert(learnt);
}

// Laying out is what this label saves, so a new pair is learnt together with every pair of the
// characters met so far, in one line that holds them all side by side.
std::optional<qreal> FaceText::pairKern(Glyphs& glyphs, const QFont& font, char16_t first,
                                        char16_t second) {
    const quint32 key = quint32(first) << 16 | second;
    auto found = glyphs.kern.constFind(key);
    if (found != glyphs.kern.cend())
        return *found;
    // Characters of another raw font would split the line into several runs, and learnPairs would
    // reject all of it.
    const int fontIndex = glyph(glyphs, font, first).font;
    QList<char16_t> met{first};
    if (second != first)
        met.append(second);
    for (auto g = glyphs.byChar.cbegin(); g != glyphs.byChar.cend(); ++g) {
        if (g->font == fontIndex && !met.contains(g.key()))
            met.append(g.key());
    }
    QString line; // a b a c ... a, then b a b c ... b, ...: every ordered pair stands in it
    for (char16_t a : met) {
        for (char16_t b : met)
            line.append(QChar(a)).append(QChar(b));
        // For the characters 1 and 2 the line is "1112121222". It grows with the square of the
        // characters met: 11 of them make 253.
        line.append(QChar(a));
    }
    learnPairs(glyphs, font, line);
    // One awkward character can spoil the long line for all, so the pair gets a second try alone.
    if (!glyphs.kern.contains(key)) {
        const QChar pair[] = {QChar(first), QChar(second)};
        learnPairs(glyphs, font, QString(pair, 2));
    }
    // The empty entry records the failure, so the pair is not laid out again at each paint.
    if (!glyphs.kern.contains(key))
        glyphs.kern.insert(key, std::nullopt);
    return glyphs.kern.value(key);
}

// The font's stretch is part of the key, so every stretch tried has its own advances and kerns.
FaceText::Glyphs& FaceText::glyphsFor(const QFont& font) {
    return m_byFont[font];
}

// Sets *width on success alone. Two glyphs of advance 8 with a kern of -1 stand at 0 and 7 and
// make a width of 15.
std::optional<QGlyphRun> FaceText::glyphRun(const QString& text, const QFont& font, qreal* width) {
    // Spaces at either end would count in the width only as the line lays them out.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    Glyphs& glyphs = glyphsFor(font);
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(text.size());
    positions.reserve(text.size());
    qreal x = 0;
    int fontIndex = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const Glyph g = glyph(glyphs, font, c);
        // A QGlyphRun carries one raw font, so a text of mixed fonts cannot be drawn this way.
        if (g.font < 0 || (fontIndex >= 0 && g.font != fontIndex))
            return std::nullopt;
        fontIndex = g.font;
        if (i > 0) {
            const std::optional<qreal> kern = pairKern(glyphs, font, text[i - 1].unicode(), c);
            if (!kern)
                return std::nullopt;
            x += *kern;
        }
        indexes.append(g.index);
        positions.append(QPointF(x, 0));
        x += g.advance;
    }
    QGlyphRun run;
    run.setRawFont(glyphs.fonts[fontIndex]);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    *width = x;
    return run;
}

void FaceText::setFittedText(const QString& text, qreal room) {
    if (this->text() == text)
        return;
    QFont font = this->font();
    // The label's font still carries the last fit; measuring from it would shrink the text again
    // and never match m_fittedFont.
    font.setStretch(100);
    const auto widthAt = [&](int s) {
        QFont at = font;
        at.setStretch(s);
        qreal width;
        if (glyphRun(text, at, &width))
            return width;
        return QFontMetricsF(at).horizontalAdvance(text);
    };
    // The time's digits share one width: a new second asks for the stretch of the last.
    const std::pair<qreal, qreal> key{room, widthAt(100)};
    if (font != m_fittedFont || key != m_fittedFor) {
        m_fittedFont = font;
        m_fittedFor = key;
        // The width at 100 is already in the key, so it is not measured twice.
        m_fittedStretch =
            fittedStretch(room, [&](int s) { return s == 100 ? key.second : widthAt(s); });
    }
    const int stretch = m_fittedStretch;
    font.setStretch(stretch);
    // A font change costs the label far more than a new text, so it is made just when the stretch
    // differs.
    if (this->font().stretch() != stretch)
        setFont(font);
    setText(text);
}

void FaceText::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().brush(QPalette::Window));
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    const bool plain = textFormat() == Qt::PlainText ||
                       (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()));
    qreal width = 0;
    std::optional<QGlyphRun> run;
    // These are the cases where QLabel does no more than draw one line at the top of its contents.
    if (plain && isEnabled() && !wordWrap() && frameWidth() == 0 && margin() == 0 &&
        pixmap().isNull() && (align & Qt::AlignVertical_Mask) == Qt::AlignTop)
        run = glyphRun(text(), font(), &width);
    m_paintedFromGlyphs = bool(run);
    if (!run) {
        // QLabel opens its own painter, and a widget can have one active painter at a time.
        painter.end();
        QLabel::paintEvent(event);
        return;
    }
    const QRectF r = contentsRect();
    const QFontMetricsF metrics(font());
    // In a room of 100 a width of 60 starts at 40 when right-aligned and at 20 when centred. Text
    // too wide gets a negative start, which the clip below cuts off.
    qreal xoff = 0;
    if (align & Qt::AlignRight)
        xoff = r.width() - width;
    else if (align & Qt::AlignHCenter)
        xoff = (r.width() - width) / 2;
    if (!r.contains(QRectF(r.x() + xoff, r.y(), width, metrics.ascent() + metrics.descent())))
        painter.setClipRect(r, Qt::IntersectClip);
    QStyleOption option;
    option.initFrom(this);
    painter.setPen(QPen(option.palette.brush(foregroundRole()), 1));
    // A glyph run is placed by its baseline, hence the ascent added to the top.
    painter.drawGlyphRun(QPointF(r.x() + xoff, r.y() + metrics.ascent()), *run);
}

CatView::CatView(QWidget* parent)
    : QLabel(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// What QLabel draws for a picture: the frame, then the picture in the contents.
void CatView::paintEvent(QPaintEvent* event) {
    if (pixmap().isNull() || !isEnabled() || margin() != 0 || hasScaledContents()) {
        // The temporary painter ends with this statement, before QLabel opens its own.
        QPainter(this).fillRect(event->rect(), palette().brush(QPalette::Window));
        QLabel::paintEvent(event);
        return;
    }
    // The cache key changes with the picture's content, so each frame of the animation gets an
    // entry of its own.
    auto drawn = m_drawn.find(pixmap().cacheKey());
    // One entry of the wrong size means that the label was resized, so all of them are stale.
    if (drawn != m_drawn.end() && drawn->deviceIndependentSize() != QSizeF(size())) {
        m_drawn.clear();
        drawn = m_drawn.end();
    }
    if (drawn == m_drawn.end()) {
        // The pixmap is sized in device pixels, 100 x 100 for a 50 x 50 label at ratio 2. The
        // ratio is set before painting so that the drawing below can use the label's own
        // coordinates.
        QPixmap picture(size() * devicePixelRatio());
        picture.setDevicePixelRatio(devicePixelRatio());
        QPainter painter(&picture);
        painter.fillRect(rect(), palette().brush(QPalette::Window));
        drawFrame(&painter);
        style()->drawItemPixmap(&painter, contentsRect(),
                                int(QStyle::visualAlignment(layoutDirection(), alignment())),
                                pixmap());
        // Painting must be over before the pixmap is copied into the cache.
        painter.end();
        drawn = m_drawn.insert(pixmap().cacheKey(), picture);
    }
    QPainter(this).drawPixmap(0, 0, *drawn);
}

// Colours, style and activation all change how the frame looks.
void CatView::changeEvent(QEvent* event) {
    // Clearing on every change event is cheap: the next paint draws the current picture again and
    // the others follow as they are shown.
    m_drawn.clear();
    QLabel::changeEvent(event);
}

} // namespace tamu::clock
