#pragma once

namespace karuvo {

// Makes a combo box's accessible name, when one is set, the name assistive technology reads. On Linux Qt names a
// combo box by its current item and leaves the name given to it unused; a screen reader then announces "東京都"
// where the user needs "都道府県". The current item stays the combo box's value. Installed once per process; call
// before the first combo box is made.
void InstallAccessibleComboBoxNames();

}  // namespace karuvo
