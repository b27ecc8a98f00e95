import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { invoke, listen, onDragDrop, openFileDialog, openUrl, playerUrl, type DragDropEvent } from "./bridge";

type Message = { cmd: string; args: Record<string, unknown> };

// Plays the native side of the message channel: the shell's event registry, and whatever
// answer a test wants for the application's commands, sent as its JSON text as the shell does.
function fakeBackEnd() {
  const listeners = new Map<number, string>();
  let nextId = 1;
  const backEnd = {
    answer: (_message: Message): unknown => null,
    postMessage: vi.fn(async (message: Message): Promise<string | { answer: string }> => {
      if (message.cmd === "plugin:event|listen") {
        const id = nextId++;
        listeners.set(id, message.args.event as string);
        return JSON.stringify(id);
      }
      if (message.cmd === "plugin:event|unlisten") {
        listeners.delete(message.args.id as number);
        return "null";
      }
      return JSON.stringify(backEnd.answer(message));
    }),
    // Like the shell: an event reaches the page only while someone listens for it.
    emit(name: string, payload: unknown) {
      if ([...listeners.values()].includes(name)) window.__sorvane_event?.(name, payload);
    },
    commands: () => backEnd.postMessage.mock.calls.map(([message]) => message),
  };
  return backEnd;
}

let backEnd: ReturnType<typeof fakeBackEnd>;

beforeEach(() => {
  backEnd = fakeBackEnd();
  window.webkit = { messageHandlers: { sorvane: { postMessage: backEnd.postMessage } } };
});

afterEach(() => {
  delete window.webkit;
  delete window.__SORVANE_MEDIA_BASE__;
});

describe("invoke", () => {
  test("sends the command with its arguments and resolves with the answer", async () => {
    backEnd.answer = (message) => (message.cmd === "get_setting" ? { asked: message.args.key } : null);

    await expect(invoke("get_setting", { key: "theme" })).resolves.toEqual({ asked: "theme" });
    await expect(invoke("get_files")).resolves.toBeNull();
    expect(backEnd.commands()).toEqual([
      { cmd: "get_setting", args: { key: "theme" } },
      { cmd: "get_files", args: {} },
    ]);
  });

  test.each([
    ["a plain text", "Command nope not found"],
    ["an Error", new Error("Command nope not found")],
  ])("rejects with the plain error text when the back end refuses with %s", async (_, refusal) => {
    backEnd.answer = () => {
      throw refusal;
    };
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  test("parses the answer's JSON text, fetched by its name when it is held; a result that is not JSON is refused", async () => {
    backEnd.postMessage.mockImplementationOnce(async () => '"{\\"version\\": \\"1.0\\"}\\n"');
    await expect(invoke("get_commands")).resolves.toBe('{"version": "1.0"}\n');

    window.__SORVANE_MEDIA_BASE__ = "http://127.0.0.1:4321/token/";
    const fetched = vi.fn(async (_url: string, _init?: RequestInit) => new Response('{"results": [1, 2, 3], "total_found": 9}'));
    vi.stubGlobal("fetch", fetched);
    backEnd.postMessage.mockImplementationOnce(async () => ({ answer: "7" }));
    await expect(invoke("free_text_search")).resolves.toEqual({ results: [1, 2, 3], total_found: 9 });
    expect(fetched).toHaveBeenCalledWith("http://127.0.0.1:4321/token/answers/7", { cache: "no-store" });
    // Taken already, or dropped for newer ones: the call fails with the cause.
    fetched.mockResolvedValueOnce(new Response("", { status: 404 }));
    backEnd.postMessage.mockImplementationOnce(async () => ({ answer: "7" }));
    await expect(invoke("get_files")).rejects.toBe("the answer of get_files could not be fetched (HTTP 404)");
    vi.unstubAllGlobals();

    backEnd.postMessage.mockImplementationOnce(async () => "{cut sho");
    await expect(invoke("get_files")).rejects.toBe("the result of get_files is not JSON");
  });

  test("rejects with a text when the page has no channel to the back end", async () => {
    delete window.webkit;
    await expect(invoke("get_files")).rejects.toEqual(expect.any(String));
  });
});

describe("listen", () => {
  test("routes an event to every handler of its name until each is removed", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const unlistenFirst = await listen("indexing-progress", first);
    const unlistenSecond = await listen("indexing-progress", second);
    const unlistenOther = await listen("indexing-done", other);

    backEnd.emit("indexing-progress", { file_id: 3, progress: 0.5 });
    expect(first).toHaveBeenCalledWith({ file_id: 3, progress: 0.5 });
    expect(second).toHaveBeenCalledWith({ file_id: 3, progress: 0.5 });
    expect(other).not.toHaveBeenCalled();

    unlistenFirst();
    unlistenFirst();
    backEnd.emit("indexing-progress", { file_id: 3, progress: 0.75 });
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenLastCalledWith({ file_id: 3, progress: 0.75 });

    const unlistens = backEnd.commands().filter((m) => m.cmd === "plugin:event|unlisten");
    expect(unlistens).toEqual([{ cmd: "plugin:event|unlisten", args: { event: "indexing-progress", id: 1 } }]);

    unlistenSecond();
    unlistenOther();
  });

  test("a failing handler does not keep the event from the others", async () => {
    const survivor = vi.fn();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const unlistenFailing = await listen("file-queued", () => {
      throw new Error("boom");
    });
    const unlistenSurvivor = await listen("file-queued", survivor);

    backEnd.emit("file-queued", 7);
    expect(survivor).toHaveBeenCalledWith(7);
    expect(error).toHaveBeenCalled();

    unlistenFailing();
    unlistenSurvivor();
    error.mockRestore();
  });

  test("a refused subscription rejects with the text and keeps no handler", async () => {
    const handler = vi.fn();
    backEnd.postMessage.mockImplementationOnce(async () => {
      throw "command plugin:event|listen not allowed";
    });

    await expect(listen("file-queued", handler)).rejects.toBe("command plugin:event|listen not allowed");
    window.__sorvane_event?.("file-queued", 1);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("onDragDrop", () => {
  test("turns the four window drag events into one stream", async () => {
    const events: DragDropEvent[] = [];
    const unlisten = await onDragDrop((event) => events.push(event));

    backEnd.emit("drag-enter", { paths: ["/a.wav", "/b c.mp3"], position: { x: 10, y: 20 } });
    backEnd.emit("drag-over", { position: { x: 11, y: 21 } });
    backEnd.emit("drag-leave", null);
    backEnd.emit("drag-drop", { paths: ["/a.wav"], position: { x: 12, y: 22 } });

    expect(events).toEqual([
      { type: "enter", paths: ["/a.wav", "/b c.mp3"], position: { x: 10, y: 20 } },
      { type: "over", position: { x: 11, y: 21 } },
      { type: "leave" },
      { type: "drop", paths: ["/a.wav"], position: { x: 12, y: 22 } },
    ]);

    unlisten();
    const unlistened = backEnd
      .commands()
      .filter((m) => m.cmd === "plugin:event|unlisten")
      .map((m) => m.args.event);
    expect(unlistened.sort()).toEqual(["drag-drop", "drag-enter", "drag-leave", "drag-over"]);
    backEnd.emit("drag-drop", { paths: ["/late.wav"], position: { x: 0, y: 0 } });
    expect(events).toHaveLength(4);
  });

  test("keeps the page from taking drops itself only while subscribed", async () => {
    const dragOver = () => {
      const event = new Event("dragover", { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const unlisten = await onDragDrop(() => {});
    expect(dragOver()).toBe(true);
    unlisten();
    expect(dragOver()).toBe(false);
  });

  test("a refused subscription leaves none of the four behind", async () => {
    backEnd.answer = () => null;
    const original = backEnd.postMessage.getMockImplementation()!;
    backEnd.postMessage.mockImplementation(async (message) => {
      if (message.cmd === "plugin:event|listen" && message.args.event === "drag-drop") throw "refused";
      return original(message);
    });

    await expect(onDragDrop(() => {})).rejects.toBe("refused");
    const listened = backEnd.commands().filter((m) => m.cmd === "plugin:event|listen").length;
    const unlistened = backEnd.commands().filter((m) => m.cmd === "plugin:event|unlisten").length;
    expect(unlistened).toBe(listened - 1);
  });
});

describe("playerUrl", () => {
  test("puts the whole path, percent-encoded, after the media server's base", () => {
    window.__SORVANE_MEDIA_BASE__ = "http://127.0.0.1:4312/9f2c/";
    expect(playerUrl("/home/user/My Music/הקלטה #1?%.wav")).toBe(
      "http://127.0.0.1:4312/9f2c/%2Fhome%2Fuser%2FMy%20Music%2F%D7%94%D7%A7%D7%9C%D7%98%D7%94%20%231%3F%25.wav",
    );
  });

  test("refuses to build an address without the media server's base", () => {
    expect(() => playerUrl("/a.wav")).toThrow();
  });
});

describe("openUrl", () => {
  test("hands an https link to the system browser", async () => {
    await openUrl("https://sorvane.app/download");
    expect(backEnd.commands()).toEqual([
      { cmd: "plugin:opener|open_url", args: { url: "https://sorvane.app/download" } },
    ]);
  });

  test.each(["http://sorvane.app/", "file:///etc/passwd", "javascript:alert(1)", "not a url"])(
    "refuses %s without asking the back end",
    async (url) => {
      await expect(openUrl(url)).rejects.toEqual(expect.stringContaining(url));
      expect(backEnd.postMessage).not.toHaveBeenCalled();
    },
  );
});

test("openFileDialog passes the dialog options and resolves with the chosen paths", async () => {
  backEnd.answer = () => ["/a.wav", "/b.wav"];
  const filters = [{ name: "Audio", extensions: ["wav", "mp3"] }];
  await expect(openFileDialog({ multiple: true, filters })).resolves.toEqual(["/a.wav", "/b.wav"]);
  expect(backEnd.commands()).toEqual([{ cmd: "plugin:dialog|open", args: { multiple: true, filters } }]);
});
