function data = layered_blocks(p, K, nk, seed, moved)
% LAYERED_BLOCKS  Planted layers of any size, group by group, for the selection benchmark.
%
%   DATA = LAYERED_BLOCKS(p, K, nk, seed, moved) draws what MAKE_LAYERED_DATA
%   draws, without a p-by-p matrix: the variables fall into groups of 10,
%   each group's first layer a random tree plus a few extra edges
%   (partial correlations of 0.3 to 0.5 in size), and from one layer to the
%   next a share MOVED of the edges moves (that many removed and as many
%   added, inside groups). Each group's layers share one diagonal that
%   makes them positive definite, and each group's samples are drawn on
%   their own, so p = 20000 takes seconds. DATA has X (1-by-K cell of
%   nk(k)-by-p samples, centred), Theta (1-by-K cell of sparse layers) and
%   edges (the mean number per layer).
  rand('twister', seed); %#ok<RAND>
  randn('state', seed); %#ok<RAND>
  g = 10;
  groups = ceil(p / g);
  [I, J, V] = deal(cell(groups, K));
  X = arrayfun(@(n) zeros(n, p), nk, 'UniformOutput', false);
  % The moves of each transition spread over the groups in proportion to
  % their edges: first the first layer of every group.
  first = cell(1, groups);
  for b = 1:groups
    q = min(g, p - (b - 1) * g);
    A = zeros(q);
    for t = 2:q
      A(t, floor(rand() * (t - 1)) + 1) = value();
    end
    for a = 1:q
      for c = a + 2:q
        if A(c, a) == 0 && rand() < 0.08
          A(c, a) = value();
        end
      end
    end
    first{b} = tril(A, -1);
  end
  total = sum(cellfun(@nnz, first));
  moves = round(moved * total);
  for b = 1:groups
    idx = (b - 1) * g + (1:size(first{b}, 1));
    q = numel(idx);
    L = cell(1, K);
    L{1} = first{b};
    for k = 2:K
      A = L{k - 1};
      present = find(tril(A ~= 0, -1));
      absent = find(tril(A == 0, -1));
      % This group's share of the moves, the fraction drawn at random.
      share = moves * numel(present) / total;
      m = min([floor(share) + (rand() < share - floor(share)), numel(present), numel(absent)]);
      A(present(randperm(numel(present), m))) = 0;
      for e = absent(randperm(numel(absent), m)).'
        A(e) = value();
      end
      L{k} = A;
    end
    shift = 1;
    for k = 1:K
      shift = max(shift, 0.3 - min(eig(L{k} + L{k}.')));
    end
    for k = 1:K
      T = L{k} + L{k}.' + shift * eye(q);
      [r, c, v] = find(T);
      [I{b, k}, J{b, k}, V{b, k}] = deal(idx(r).', idx(c).', v);
      R = chol(inv(T));
      X{k}(:, idx) = randn(nk(k), q) * R;
    end
  end
  Theta = cell(1, K);
  for k = 1:K
    Theta{k} = sparse(vertcat(I{:, k}), vertcat(J{:, k}), vertcat(V{:, k}), p, p);
    X{k} = bsxfun(@minus, X{k}, mean(X{k}, 1));
  end
  data = struct('X', {X}, 'Theta', {Theta}, 'edges', mean(cellfun(@(T) nnz(tril(T, -1)), Theta)));
end

function v = value()
  v = (0.3 + 0.2 * rand()) * sign(rand() - 0.5);
end
