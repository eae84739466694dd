import Veltrana.Style

// The low-emphasis button: primary text with no container, 12 px padding (16 after an icon).
ButtonBase {
    id: control
    contentColor: Theme.primary
    leftPadding: 12
    rightPadding: control.hasLeading ? 16 : 12
}
