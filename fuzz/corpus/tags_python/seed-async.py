"""A small async service."""
import asyncio
from dataclasses import dataclass, field
from typing import Generic, TypeVar

T = TypeVar("T")


@dataclass
class Job(Generic[T]):
    name: str
    payload: T
    tries: int = field(default=0)

    def retry(self) -> "Job[T]":
        return Job(self.name, self.payload, self.tries + 1)


class Worker:
    """Runs jobs.

    def not_a_function():
        pass
    """

    def __init__(self, queue: asyncio.Queue) -> None:
        self.queue = queue

    async def run(self):
        while True:
            job = await self.queue.get()
            await self.handle(job)

    async def handle(self, job: Job) -> None:
        raise NotImplementedError

    @staticmethod
    def describe(job):
        return f"{job.name}: def not_in_fstring()"

    @property
    def size(self):
        return self.queue.qsize()

    class Config:
        retries = 3

        def as_dict(self):
            return {"retries": self.retries}


async def main(n: int = 3):
    queue = asyncio.Queue()
    workers = [Worker(queue) for _ in range(n)]

    async def stop():
        for w in workers:
            pass

    def local_helper(x): return x * 2
    await stop()


def  spaced_name (a,
                  b):
    return a + b


if __name__ == "__main__":
    asyncio.run(main())
