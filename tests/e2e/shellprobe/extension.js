/* exported init */
// Loaded only into the test's own GNOME Shell. Its Eval and screenshot interfaces answer only
// allow-listed callers unless the shell is put in unsafe mode, which would also put a notice on the
// screen it pictures; this object answers the test alone, on a private bus, and changes nothing
// but the active workspace, when asked as a user would.
const { Gio, Meta, Shell } = imports.gi;
const Main = imports.ui.main;

const Iface = `<node>
  <interface name="org.vigla.ShellProbe">
    <method name="Windows"><arg type="s" direction="out" name="json"/></method>
    <method name="Screenshot"><arg type="s" direction="in" name="path"/></method>
    <method name="Workspace"><arg type="s" direction="in" name="index"/><arg type="i" direction="out" name="active"/></method>
  </interface>
</node>`;

class Probe {
    // Every window the shell would offer the user (Alt+Tab, the overview), minimised ones included.
    Windows() {
        const focus = global.display.get_focus_window();
        const listed = global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null);
        return JSON.stringify(listed.map(w => {
            const r = w.get_frame_rect();
            return {
                pid: w.get_pid(),
                title: w.get_title(),
                x11: w.get_client_type() === Meta.WindowClientType.X11,
                minimized: w.minimized,
                shown: w.showing_on_its_workspace() && !w.minimized,
                focused: w === focus,
                rect: [r.x, r.y, r.width, r.height],
                workspace: w.is_on_all_workspaces() ? -1 : w.get_workspace()?.index() ?? null,
            };
        }));
    }

    // The workspace INDEX made the active one, as the user's switch does (INDEX -1: none); the
    // active one's index.
    Workspace(text) {
        const index = parseInt(text);
        const manager = global.workspace_manager;
        if (index >= 0 && index < manager.get_n_workspaces())
            manager.get_workspace_by_index(index).activate(global.get_current_time());
        return manager.get_active_workspace_index();
    }

    // Written to PATH.part, renamed to PATH once complete: the caller waits for PATH.
    Screenshot(path) {
        const part = Gio.File.new_for_path(`${path}.part`);
        const stream = part.replace(null, false, Gio.FileCreateFlags.NONE, null);
        new Shell.Screenshot().screenshot(false, stream, (shooter, result) => {
            shooter.screenshot_finish(result);
            stream.close(null);
            part.move(Gio.File.new_for_path(path), Gio.FileCopyFlags.OVERWRITE, null, null);
        });
    }
}

let exported = null;
let owner = 0;

function init() {
    return {
        enable() {
            exported = Gio.DBusExportedObject.wrapJSObject(Iface, new Probe());
            exported.export(Gio.DBus.session, '/org/vigla/ShellProbe');
            owner = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.vigla.ShellProbe',
                Gio.BusNameOwnerFlags.NONE, null, null);
            // No banners over the windows the test pictures (the shell's own notice that the
            // session is root's, the program's at the moment): they still go to the tray.
            Main.messageTray.bannerBlocked = true;
            // The shell opens on the overview; a user at work has left it for the desktop.
            if (Main.layoutManager._startingUp)
                Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
            else
                Main.overview.hide();
        },
        disable() {
            Gio.bus_unown_name(owner);
            exported.unexport();
            exported = null;
        },
    };
}
