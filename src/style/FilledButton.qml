import Veltrana.Style

// The high-emphasis button: primary container, on-primary content.
ButtonBase {
    containerColor: Theme.primary
    contentColor: Theme.onPrimary
}
