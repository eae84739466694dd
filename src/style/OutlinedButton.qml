import Veltrana.Style

// The medium-emphasis button without a fill: a 1 px outline around primary content.
ButtonBase {
    contentColor: Theme.primary
    outlineColor: Theme.outline
}
