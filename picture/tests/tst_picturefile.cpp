/*
 * Builds bitmap files in memory, damages some by cutting bytes or changing one header field, and
 * checks that loadPicture gives a null pixmap for those and the right size for the whole ones. The
 * helpers return plain byte arrays; the data slot pairs them with an expected size, and the test
 * slot writes a row's bytes to a temporary file and loads it. A new kind of damage needs just
 * another row.
 */
#include "picture/picturewindow.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

QByteArray bitmap(QImage::Format format, QSize size) {
    QImage image(size, format);
    if (format == QImage::Format_Indexed8)
        image.setColorTable({qRgb(0, 0, 0), qRgb(30, 120, 200), qRgb(255, 255, 255)});
    image.fill(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// A 2 x 2 bitmap with 8-bit run-length pixels and a palette of two colours.
QByteArray runLengthBitmap() {
    // Byte pairs: 02 00 is two pixels of colour 0, 00 00 ends the row, 02 01 is two pixels of
    // colour 1, and 00 01 ends the bitmap.
    const QByteArray pixels = QByteArray::fromHex("0200"
                                                  "0000"
                                                  "0201"
                                                  "0001");
    QByteArray info(40, '\0');
    qToLittleEndian<quint32>(40, info.data());
    qToLittleEndian<qint32>(2, info.data() + 4);
    qToLittleEndian<qint32>(2, info.data() + 8);
    qToLittleEndian<quint16>(1, info.data() + 12);
    qToLittleEndian<quint16>(8, info.data() + 14);
    qToLittleEndian<quint32>(1, info.data() + 16); // run-length, 8 bits
    qToLittleEndian<quint32>(quint32(pixels.size()), info.data() + 20);
    qToLittleEndian<quint32>(2, info.data() + 32);
    const QByteArray palette = QByteArray::fromHex("c8781e00"
                                                   "ffffff00");
    QByteArray file("BM", 2);
    file.append(12, '\0');
    // The pixels start after file header, info header and palette: 14 + 40 + 8 = 62; with 8 pixel
    // bytes the size field holds 70.
    const int offset = 14 + 40 + int(palette.size());
    qToLittleEndian<quint32>(quint32(offset + pixels.size()), file.data() + 2);
    qToLittleEndian<quint32>(quint32(offset), file.data() + 10);
    return file + info + palette + pixels;
}

// The bitmap with its header's 32-bit field at offset set to value.
QByteArray withField(QByteArray bytes, int offset, qint32 value) {
    qToLittleEndian<qint32>(value, bytes.data() + offset);
    return bytes;
}

} // namespace

class TestPictureFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void damagedBitmapIsNoPicture_data();
    void damagedBitmapIsNoPicture();
};

void TestPictureFile::damagedBitmapIsNoPicture_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size"); // invalid: no picture

    const QByteArray rgb = bitmap(QImage::Format_RGB32, {100, 50});
    const QByteArray indexed = bitmap(QImage::Format_Indexed8, {30, 20});
    const QByteArray mono = bitmap(QImage::Format_Mono, {33, 9});
    const QByteArray alpha = bitmap(QImage::Format_ARGB32, {7, 5});
    const QByteArray runLength = runLengthBitmap();
    QTest::newRow("24 bits") << rgb << QSize(100, 50);
    QTest::newRow("palette of 8 bits") << indexed << QSize(30, 20);
    QTest::newRow("1 bit") << mono << QSize(33, 9);
    QTest::newRow("32 bits") << alpha << QSize(7, 5);
    QTest::newRow("run-length") << runLength << QSize(2, 2);
    // Offset 22 is the height (14 bytes of file header plus 8); a negative one means rows stored
    // from the top down.
    QTest::newRow("top-down rows") << withField(rgb, 22, -50) << QSize(100, 50);

    // A row of 100 pixels at 3 bytes takes 300, so 500 bytes hold the 54 of the headers, one full
    // row and 146 bytes of the next.
    QTest::newRow("cut after 500 bytes") << rgb.left(500) << QSize();
    QTest::newRow("last byte missing") << rgb.chopped(1) << QSize();
    QTest::newRow("header only") << rgb.left(54) << QSize();
    QTest::newRow("header promises more rows") << withField(rgb, 22, 51) << QSize();
    // Offset 18 is the width: 104 pixels need 312 bytes a row, 15600 in all, where the file has
    // 15000.
    QTest::newRow("header promises wider rows") << withField(rgb, 18, 104) << QSize();
    QTest::newRow("cut in the palette") << indexed.left(70) << QSize();
    // 33 bits are padded to 8 bytes a row, so the four bytes cut include the 33rd pixel of the
    // last stored row.
    QTest::newRow("1 bit cut") << mono.chopped(4) << QSize();
    // Loses only the end mark 00 01: all four pixels are still there, yet the file must be
    // refused.
    QTest::newRow("run-length cut") << runLength.chopped(2) << QSize();
}

void TestPictureFile::damagedBitmapIsNoPicture() {
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("絵.bmp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QPixmap picture = tamu::picture::loadPicture(path);
    QCOMPARE(picture.isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(picture.size(), size);
}

QTEST_MAIN(TestPictureFile)
#include "tst_picturefile.moc"
