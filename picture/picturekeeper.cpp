#include "picturekeeper.h"

#include "platform/twips.h"
#include "store/datastore.h"

#include <utility>

namespace tamu::picture {

PictureKeeper::PictureKeeper(store::DataDir dir, QString path, QPoint framePosition)
    : m_dir(std::move(dir))
    , m_path(std::move(path))
    , m_framePosition(framePosition) {}

bool PictureKeeper::save() {
    if (m_finished)
        return false;
    // Finished before writing: a failure is reported and ends the program, never retried.
    m_finished = true;
    store::savePicture(m_dir,
                       {m_path, store::toListPosition(platform::toTwips(m_framePosition.x())),
                        store::toListPosition(platform::toTwips(m_framePosition.y()))});
    return true;
}

} // namespace tamu::picture
