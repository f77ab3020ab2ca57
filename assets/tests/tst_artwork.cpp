/*
 * Checks the cat frames and the icon at the level of their stored bytes. eachImage compares the
 * linked resource with the file on disk, parses it with parseBmp and then holds Qt's own decoding
 * against the result. The other tests load the frames through frame() and compare palettes and
 * rows of palette indexes, not colours, so equal rows mean equal pictures just because the
 * palettes are tested to be equal too. A parse failure travels in Bmp::error; nothing is thrown.
 */
#include <QFile>
#include <QImage>
#include <QTest>

#include <algorithm>

namespace {

// Rows 0 to 23 are the shared head, which leaves 23 of the 47 rows for the pose.
constexpr int headRows = 24;

// An uncompressed indexed BMP, read straight from its header bytes rather than through QImage,
// so that the stored depth and palette are what is checked.
struct Bmp {
    QString error;
    int width = 0;
    int height = 0;
    int bits = 0;
    QByteArray palette;     // 4 bytes per entry: blue, green, red, 0
    QList<QByteArray> rows; // top row first, one palette index per byte

    // Needs a Bmp parsed without error and x and y inside the picture. The casts keep index 200
    // from turning negative where char is signed; index 3 takes its colour from palette bytes 12
    // to 14.
    QRgb colour(int x, int y) const {
        const auto i = static_cast<unsigned char>(rows[y][x]) * 4;
        return qRgb(static_cast<unsigned char>(palette[i + 2]),
                    static_cast<unsigned char>(palette[i + 1]),
                    static_cast<unsigned char>(palette[i]));
    }
};

// Builds a little-endian number from its highest byte down: bytes 36 04 00 00 give 0x436. The
// bytes must exist; the 54-byte check in parseBmp covers the header fields.
quint32 le(const QByteArray& data, qsizetype at, int size) {
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}

Bmp parseBmp(const QByteArray& data) {
    Bmp bmp;
    // The copy returned keeps what was read so far, so a filled width or height does not mean
    // success.
    const auto fail = [&bmp](const char* why) {
        bmp.error = QString::fromLatin1(why);
        return bmp;
    };
    if (data.size() < 54 || !data.startsWith("BM"))
        return fail("no BMP signature");
    if (le(data, 2, 4) != static_cast<quint32>(data.size()))
        return fail("file size field differs from the file");
    if (le(data, 14, 4) != 40)
        return fail("not a BITMAPINFOHEADER");
    // Read as signed, so that the negative height of a top-down image is refused below.
    bmp.width = static_cast<qint32>(le(data, 18, 4));
    bmp.height = static_cast<qint32>(le(data, 22, 4));
    bmp.bits = static_cast<int>(le(data, 28, 2));
    if (le(data, 26, 2) != 1 || le(data, 30, 4) != 0)
        return fail("planes not 1 or compressed");
    if (bmp.width <= 0 || bmp.height <= 0 || (bmp.bits != 4 && bmp.bits != 8))
        return fail("not a bottom-up 4 or 8-bit image");
    // Zero stands for the full palette of the depth, 16 or 256 entries.
    const quint32 used = le(data, 46, 4);
    if (used > (1u << bmp.bits))
        return fail("palette larger than the depth allows");
    const int entries = used ? static_cast<int>(used) : 1 << bmp.bits;
    const qint64 offset = le(data, 10, 4);
    // Lines are padded to whole 4-byte units: 33 pixels of 8 bits are 264 bits and take 36 bytes.
    const qint64 stride = (bmp.width * bmp.bits + 31) / 32 * 4;
    if (offset < 54 + 4 * entries || offset + stride * bmp.height > data.size())
        return fail("palette or pixels do not fit");
    bmp.palette = data.mid(54, 4 * entries);
    // The last stored line is the top of the picture, so walking backwards puts it in rows[0].
    for (int y = bmp.height - 1; y >= 0; --y) {
        const QByteArray line = data.mid(offset + y * stride, stride);
        QByteArray row(bmp.width, '\0');
        for (int x = 0; x < bmp.width; ++x) {
            const auto byte = static_cast<unsigned char>(line[bmp.bits == 8 ? x : x / 2]);
            // At 4 bits the high half is the left pixel: 0x3A gives 3, then 10.
            const int index = bmp.bits == 8 ? byte : (x % 2 ? byte & 0x0f : byte >> 4);
            // Keeps colour() from reading past the end of the palette.
            if (index >= entries)
                return fail("pixel index beyond the palette");
            row[x] = static_cast<char>(index);
        }
        bmp.rows.append(row);
    }
    return bmp;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Bmp frame(const char* name) {
    return parseBmp(readAll(QStringLiteral(":/assets/%1.bmp").arg(QLatin1StringView(name))));
}

QList<QByteArray> mirrored(QList<QByteArray> rows) {
    for (auto& row : rows)
        std::reverse(row.begin(), row.end());
    return rows;
}

} // namespace

class TestArtwork : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachImage_data();
    void eachImage();
    void framesShareThePalette();
    void framesShareTheHead();
    void posesDifferBelowTheHead();
};

void TestArtwork::eachImage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bits");
    QTest::newRow("cat_a") << QStringLiteral("cat_a") << 36 << 47 << 8;
    QTest::newRow("cat_b") << QStringLiteral("cat_b") << 36 << 47 << 8;
    QTest::newRow("cat_c") << QStringLiteral("cat_c") << 36 << 47 << 8;
    QTest::newRow("icon") << QStringLiteral("icon") << 32 << 32 << 4;
}

// The resource must hold the committed file, stored as drawn, and Qt must show the same pixels.
void TestArtwork::eachImage() {
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bits);

    const QByteArray resource = readAll(QStringLiteral(":/assets/%1.bmp").arg(name));
    const QByteArray file =
        readAll(qEnvironmentVariable("TAMU_ASSETS_DIR") + QStringLiteral("/%1.bmp").arg(name));
    // Two empty arrays would compare equal below, so absence has to be caught first.
    QVERIFY2(!resource.isEmpty(), "not in the linked resources");
    QVERIFY2(!file.isEmpty(), "file missing");
    QCOMPARE(resource, file);

    const Bmp bmp = parseBmp(file);
    QVERIFY2(bmp.error.isEmpty(), qPrintable(bmp.error));
    QCOMPARE(bmp.width, width);
    QCOMPARE(bmp.height, height);
    QCOMPARE(bmp.bits, bits);

    const QRgb white = qRgb(255, 255, 255);
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(width - 1, 0), QPoint(0, height - 1), QPoint(width - 1, height - 1)})
        QCOMPARE(bmp.colour(corner.x(), corner.y()), white);

    QImage image;
    QVERIFY(image.loadFromData(resource, "BMP"));
    QCOMPARE(image.size(), QSize(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (image.pixel(x, y) != bmp.colour(x, y))
                QFAIL(qPrintable(QStringLiteral("QImage differs at %1,%2").arg(x).arg(y)));
}

void TestArtwork::framesShareThePalette() {
    const Bmp a = frame("cat_a"), b = frame("cat_b"), c = frame("cat_c");
    // A full palette here rules out three failed loads passing as equal.
    QCOMPARE(a.palette.size(), 256 * 4);
    QCOMPARE(b.palette, a.palette);
    QCOMPARE(c.palette, a.palette);
}

void TestArtwork::framesShareTheHead() {
    const Bmp a = frame("cat_a"), b = frame("cat_b"), c = frame("cat_c");
    QCOMPARE(a.rows.size(), 47);
    QCOMPARE(b.rows.first(headRows), a.rows.first(headRows));
    QCOMPARE(c.rows.first(headRows), a.rows.first(headRows));
}

void TestArtwork::posesDifferBelowTheHead() {
    const Bmp a = frame("cat_a"), b = frame("cat_b"), c = frame("cat_c");
    QCOMPARE(a.rows.size(), 47);
    const auto lowerA = a.rows.sliced(headRows);
    const auto lowerB = b.rows.sliced(headRows);
    const auto lowerC = c.rows.sliced(headRows);
    QVERIFY(lowerB != lowerA);
    QVERIFY(lowerC != lowerA);
    QVERIFY(lowerC != lowerB);
    // With the check above, this also means that the lower part of cat_b is not symmetrical.
    QCOMPARE(lowerC, mirrored(lowerB));
}

QTEST_GUILESS_MAIN(TestArtwork)
#include "tst_artwork.moc"
