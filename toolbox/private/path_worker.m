function col = path_worker(in, fn, problem, settings, threads, verbose)
% PATH_WORKER  PATH_POINTS for one lambda2 on a parallel worker whose BLAS
% gets THREADS threads; its progress lines name the lambda2 column.
  blas_threads(threads);
  progress = path_progress('stage', path_progress('start', fn, verbose), ...
                           sprintf('lambda2 column %d of %d', in.column, in.columns), numel(in.lambda1s));
  col = path_points(fn, problem, in.lambda1s, in.lambda2, in.start, settings, progress);
end
